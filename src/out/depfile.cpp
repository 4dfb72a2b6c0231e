// The dependency file ("-depfile"): a make rule naming every file the run
// read, written for build tools once the run has succeeded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "main/settings.h"
#include "out/out.h"
#include "shd/shd.h"

// The names in order of first use, each a heap copy, and an index over them
// (open addressing, a power of two slots, at most half of them used) so that
// a name used again is found without walking the list.
static char **depNames = nullptr;
static std::size_t depCount = 0;
static std::size_t depCapacity = 0;
static char **depIndex = nullptr;
static std::size_t depIndexSize = 0;

static std::size_t stHashName(const char *name) {
  std::uint64_t h = 1469598103934665603ULL; // FNV-1a
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    h = (h ^ *p) * 1099511628211ULL;
  return static_cast<std::size_t>(h);
}

// The slot that holds `name`, or the empty slot where it belongs.
static char **stFindSlot(const char *name) {
  std::size_t mask = depIndexSize - 1;
  for (std::size_t i = stHashName(name) & mask;; i = (i + 1) & mask)
    if (!depIndex[i] || shdIsStrEqual(depIndex[i], name)) return &depIndex[i];
}

// Makes room for one more name in the list and the index; 0 without memory.
static int stMakeRoom() {
  if (depCount == depCapacity) {
    std::size_t capacity = depCapacity ? depCapacity * 2 : 16;
    auto names = static_cast<char **>(std::realloc(depNames, capacity * sizeof(char *)));
    if (!names) return 0;
    depNames = names;
    depCapacity = capacity;
  }
  if ((depCount + 1) * 2 > depIndexSize) {
    std::size_t size = depIndexSize ? depIndexSize * 2 : 32;
    auto index = static_cast<char **>(std::calloc(size, sizeof(char *)));
    if (!index) return 0;
    std::free(depIndex);
    depIndex = index;
    depIndexSize = size;
    for (std::size_t i = 0; i < depCount; ++i)
      *stFindSlot(depNames[i]) = depNames[i];
  }
  return 1;
}

int outAddDependency(const char *name) {
  if (!RunSettings.depFile || shdIsStrEqual(name, RunSettings.inputName)) return 1;
  if (depIndex && *stFindSlot(name)) return 1;
  if (!stMakeRoom()) {
    shdReport(shdErrNoMemory, "outAddDependency");
    return 0;
  }
  char *copy = shdMakeStrCopy(name);
  if (!copy) return 0;
  depNames[depCount++] = copy;
  *stFindSlot(copy) = copy;
  return 1;
}

// Writes a name as make and ninja read it: a blank as "\ " (with the
// backslashes before it doubled, since both read "\\" there as one), "$" as
// "$$" and "#" as "\#".
static void stPutName(std::FILE *f, const char *name) {
  std::size_t backslashes = 0;
  for (const char *p = name; *p; ++p) {
    if (*p == ' ') {
      for (; backslashes; --backslashes)
        std::fputc('\\', f);
      std::fputs("\\ ", f);
    } else if (*p == '$') {
      std::fputs("$$", f);
    } else if (*p == '#') {
      std::fputs("\\#", f);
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
  std::FILE *f = std::fopen(depName, shdWriteMode);
  if (!f) {
    shdReport(shdErrOpen, "out|stWriteDepFile", depName);
    return 0;
  }
  stPutName(f, RunSettings.outputName);
  std::fputs(":", f);
  for (std::size_t i = 0; i <= depCount; ++i) {
    std::fputs(" ", f);
    stPutName(f, i ? depNames[i - 1] : RunSettings.inputName);
  }
  std::fputs("\n", f);
  for (std::size_t i = 0; i <= depCount; ++i) {
    std::fputs("\n", f);
    stPutName(f, i ? depNames[i - 1] : RunSettings.inputName);
    std::fputs(":\n", f);
  }
  // A write that failed shows in the error flag or when closing.
  int failed = std::ferror(f);
  if (std::fclose(f) != 0 || failed) {
    shdReport(shdErrClose, "out|stWriteDepFile", depName);
    return 0;
  }
  return 1;
}

// Only a regular file is removed: a name such as /dev/stdout stays.
static int stIsRegularFile(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

int outFinishDepFile(int succeeded) {
  int ok = 1;
  const char *depName = RunSettings.depFile;
  if (depName) {
    if (succeeded) ok = stWriteDepFile();
    // A failed run leaves no rule behind, so the build tool runs it again.
    if ((!succeeded || !ok) && stIsRegularFile(depName)) std::remove(depName);
  }
  for (std::size_t i = 0; i < depCount; ++i)
    std::free(depNames[i]);
  std::free(depNames);
  std::free(depIndex);
  depNames = depIndex = nullptr;
  depCount = depCapacity = depIndexSize = 0;
  return ok;
}
