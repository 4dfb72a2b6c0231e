// The dependency file ("-depfile"): a make rule naming every file the run
// read, written for build tools once the run has succeeded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/settings.h"
#include "out/out.h"
#include "shd/shd.h"
#include "shd/shd_platform.h"

// The names in order of first use, each a heap copy, and an index over them
// (open addressing, a power of two slots, at most half of them used) so that
// a name used again is found without walking the list. Filled by
// outAddDependency, emptied by outFinishDepFile.
static struct {
  char **names;
  std::size_t count;
  std::size_t capacity;
  char **index;
  std::size_t indexSize;
} deps;

static std::size_t stHashName(const char *name) {
  std::uint64_t h = 1469598103934665603ULL; // FNV-1a
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    h = (h ^ *p) * 1099511628211ULL;
  return static_cast<std::size_t>(h);
}

// The slot that holds `name`, or the empty slot where it belongs.
static char **stFindSlot(const char *name) {
  std::size_t mask = deps.indexSize - 1;
  for (std::size_t i = stHashName(name) & mask;; i = (i + 1) & mask)
    if (!deps.index[i] || shdIsStrEqual(deps.index[i], name)) return &deps.index[i];
}

// Makes room for one more name in the list and the index; 0 without memory.
static int stMakeRoom() {
  if (deps.count == deps.capacity) {
    std::size_t capacity = deps.capacity ? deps.capacity * 2 : 16;
    auto names = static_cast<char **>(std::realloc(deps.names, capacity * sizeof(char *)));
    if (!names) return 0;
    deps.names = names;
    deps.capacity = capacity;
  }
  if ((deps.count + 1) * 2 > deps.indexSize) {
    std::size_t size = deps.indexSize ? deps.indexSize * 2 : 32;
    auto index = static_cast<char **>(std::calloc(size, sizeof(char *)));
    if (!index) return 0;
    std::free(deps.index);
    deps.index = index;
    deps.indexSize = size;
    for (std::size_t i = 0; i < deps.count; ++i)
      *stFindSlot(deps.names[i]) = deps.names[i];
  }
  return 1;
}

int outAddDependency(const char *name) {
  if (!RunSettings.depFile || shdIsStrEqual(name, RunSettings.inputName)) return 1;
  if (deps.index && *stFindSlot(name)) return 1;
  if (!stMakeRoom()) {
    shdReport(shdErrNoMemory, "outAddDependency");
    return 0;
  }
  char *copy = shdMakeStrCopy(name);
  if (!copy) return 0;
  deps.names[deps.count++] = copy;
  *stFindSlot(copy) = copy;
  return 1;
}

// A name is written so that GNU make and ninja both read it back as the
// same file. Both take "\ " for a blank, "$$" for "$", "\#" for "#" and
// "\:" for a colon; the colon after a Windows drive letter stays as it is,
// since both read it as part of the name there. Backslashes just before a
// blank are written twice over plus one, which both read back as they were.
// Make takes a '%' in a target for a pattern, so in a target it is written
// "\%" (with the backslashes before it so doubled); in the list of
// prerequisites both read it as it stands. Ninja reads "\%" with its
// backslash, which does no harm where it keeps only the prerequisites
// ("deps = gcc"); without that it takes the empty rule of such a name for an
// output that the build does not declare, and stops.
//
// A name that cannot be written so is refused, since a rule that one of the
// tools misreads breaks the build:
// - a control character (tab, line feed, carriage return, ...), at which
//   ninja ends the name and make, at a line feed, the rule;
// - one of " & ' * ; < > ? ^ ` |, at which ninja ends the name as well; make
//   takes ";" for the start of a recipe, "|" for the order-only
//   prerequisites and "*" and "?" for wildcards;
// - "[", a wildcard for make; "=", which makes the rule an assignment; "~" at
//   the start, a home folder for make;
// - backslashes before "#", "$" or ":" or at the end, which make and ninja
//   count differently there, and a ':' at the end, which ninja takes for the
//   end of a target;
// - a ')' at the end, which make reads as a member of a library;
// - a blank at the end of an input name: make drops the blanks that end a
//   line, "\ " too, so the last name of the rule's line would lose its
//   blank; such a name is refused wherever it stands, so that whether a
//   page builds does not hang on the order of its files. As the target,
//   always followed by the colon, it is written as any other;
// - a special target of make (".SILENT", ".PHONY", ...), whose empty rule
//   would change the whole build.
enum { stDepTarget, stDepPrerequisite };

// 1 when the colon at `p` in `name` follows a drive letter ("C:/", "C:\").
static int stIsDriveColon(const char *name, const char *p) {
  // Elsewhere "C:" is a folder like any other.
  if (!shdHasDriveLetters) return 0;
  char letter = name[0];
  return p == name + 1 && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
         (p[1] == '/' || p[1] == '\\');
}

// 1 when `name` is a special target of make: a dot and capital letters or
// underscores, after any "./" that make drops.
static int stIsSpecialTarget(const char *name) {
  while (name[0] == '.' && name[1] == '/') {
    name += 2;
    while (*name == '/')
      ++name;
  }
  if (name[0] != '.' || !name[1]) return 0;
  for (const char *p = name + 1; *p; ++p)
    if (!((*p >= 'A' && *p <= 'Z') || *p == '_')) return 0;
  return 1;
}

// 1 when `name` can be written so that make and ninja read it back, as a
// target only (the output) or also as a prerequisite.
static int stIsWritable(const char *name, int position) {
  if (!*name || name[0] == '~' || stIsSpecialTarget(name)) return 0;
  std::size_t backslashes = 0;
  for (const char *p = name; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return 0;
    if (std::strchr("\"&'*;<>?^`|[=", c)) return 0;
    if (backslashes && (c == '#' || c == '$' || c == ':')) return 0;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  char last = name[std::strlen(name) - 1];
  return !backslashes && last != ':' && last != ')' && (position == stDepTarget || last != ' ');
}

// Takes the output file out of the list: a page that imports or inserts its
// own output does not depend on it, and a rule naming its target among the
// prerequisites is a cycle for ninja. The output is the same name, or the
// same file by another name ("./out.html", a link); Windows numbers no
// files, so there only the name tells. The index is not used again.
static void stDropOwnOutput() {
  ShdFileInfo out;
  int known = shdPlatformRegularFileOfName(RunSettings.outputName, &out) && out.file != 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < deps.count; ++i) {
    char *name = deps.names[i];
    ShdFileInfo info;
    if (shdIsStrEqual(name, RunSettings.outputName) ||
        (known && shdPlatformRegularFileOfName(name, &info) && info.device == out.device &&
         info.file == out.file))
      std::free(name);
    else
      deps.names[kept++] = name;
  }
  deps.count = kept;
}

// Writes a name that stIsWritable accepts, as a target or a prerequisite.
static void stPutName(std::FILE *f, const char *name, int position) {
  std::size_t backslashes = 0;
  for (const char *p = name; *p; ++p) {
    const char *escape = nullptr;
    if (*p == ' ') {
      escape = "\\ ";
    } else if (*p == '#') {
      escape = "\\#";
    } else if (*p == ':' && !stIsDriveColon(name, p)) {
      escape = "\\:";
    } else if (*p == '%' && position == stDepTarget) {
      escape = "\\%";
    }
    if (escape) {
      // The backslashes already written are doubled: make reads "\\" as one
      // before an escaped character.
      for (; backslashes; --backslashes)
        std::fputc('\\', f);
      std::fputs(escape, f);
    } else if (*p == '$') {
      std::fputs("$$", f);
    } else {
      std::fputc(*p, f);
    }
    backslashes = *p == '\\' ? backslashes + 1 : 0;
  }
}

// The rule "output: input names…", then an empty rule per file, so that make
// does not stop when one of them has been deleted since.
static int stWriteDepFile() {
  const char *depName = RunSettings.depFile;
  // A name that a build tool would misread fails the run instead, before
  // anything is written.
  stDropOwnOutput();
  int writable = stIsWritable(RunSettings.outputName, stDepTarget) &&
                 stIsWritable(RunSettings.inputName, stDepPrerequisite);
  for (std::size_t i = 0; writable && i < deps.count; ++i)
    writable = stIsWritable(deps.names[i], stDepPrerequisite);
  if (!writable) {
    shdReport(shdTextDepNames, "out|stCheckDepNames", depName);
    return 0;
  }
  std::FILE *f = std::fopen(depName, shdWriteMode);
  if (!f) {
    shdReport(shdTextCreate, "out|stWriteDepFile", depName);
    return 0;
  }
  stPutName(f, RunSettings.outputName, stDepTarget);
  std::fputs(":", f);
  for (std::size_t i = 0; i <= deps.count; ++i) {
    std::fputs(" ", f);
    stPutName(f, i ? deps.names[i - 1] : RunSettings.inputName, stDepPrerequisite);
  }
  std::fputs("\n", f);
  for (std::size_t i = 0; i <= deps.count; ++i) {
    std::fputs("\n", f);
    stPutName(f, i ? deps.names[i - 1] : RunSettings.inputName, stDepTarget);
    std::fputs(":\n", f);
  }
  // A write that failed shows in the error flag or when closing.
  int failed = std::ferror(f);
  if (std::fclose(f) != 0 || failed) {
    shdReport(shdTextFinishWriting, "out|stWriteDepFile", depName);
    return 0;
  }
  return 1;
}

// Only a regular file is removed: a name such as /dev/stdout stays.
static int stIsRegularFile(const char *name) {
  ShdFileInfo info;
  return shdPlatformRegularFileOfName(name, &info);
}

int outFinishDepFile(int succeeded) {
  int ok = 1;
  const char *depName = RunSettings.depFile;
  if (depName) {
    if (succeeded) ok = stWriteDepFile();
    // A failed run leaves no rule behind, so the build tool runs it again.
    if ((!succeeded || !ok) && stIsRegularFile(depName)) std::remove(depName);
  }
  for (std::size_t i = 0; i < deps.count; ++i)
    std::free(deps.names[i]);
  std::free(deps.names);
  std::free(deps.index);
  deps.names = deps.index = nullptr;
  deps.count = deps.capacity = deps.indexSize = 0;
  return ok;
}
