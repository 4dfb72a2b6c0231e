// The file check against its plain model: the input makes a layout of
// files, folders, links and pipes in three folders (the site, an include
// folder and a folder outside both) and a few names, and the check on the
// real files must give what the model works out from the list of them: the
// same result for every name, and on success the same file, opened by the
// same name. Each file holds its own absolute name, so the bytes read tell
// which file was opened.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shd/shd.h"
#include "shd/site_model.h"

namespace {

std::string base; // the folder of the layouts, every link resolved
std::string top;  // the private folder made for them, removed at exit

void stRemoveTop() {
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(top, ignored);
}

struct Input {
  const std::uint8_t *p;
  std::size_t left;
};

unsigned stNext(Input &in) {
  if (in.left == 0) return 0;
  --in.left;
  return *in.p++;
}

const char *const parts[] = {"a", "b", "c", "..", ".", "site", "inc", "out", "", "a.htm"};
const char *const tops[] = {"site", "inc", "out"};

// A name or a link's target: relative, or absolute within the layouts (or,
// rarely, a name of the system's own).
std::string stName(Input &in) {
  unsigned how = stNext(in);
  std::string name;
  if (how % 8 == 0) name = base + "/";
  if (how % 8 == 1) name = base + "/site/";
  if (how % 16 == 2) return "/etc/passwd";
  unsigned count = 1 + stNext(in) % 4;
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) name += "/";
    name += parts[stNext(in) % (sizeof parts / sizeof *parts)];
  }
  if (how & 0x80) name += "/";
  return name;
}

// What one kind of entry is, as lstat shows it; -1 when nothing is there.
int stKindOnDisk(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  if (S_ISLNK(st.st_mode)) return shdModelLink;
  if (S_ISDIR(st.st_mode)) return shdModelFolder;
  if (S_ISREG(st.st_mode)) return shdModelFile;
  return shdModelOther;
}

// Makes one entry, its folders first; 0 when a part of the way is not a
// folder made here, so that no entry is ever made through a link.
int stMake(std::vector<ShdModelEntry> &entries, const std::string &top,
           const std::vector<std::string> &way, int kind, const std::string &target) {
  std::string path = base + "/" + top;
  for (std::size_t i = 0; i + 1 < way.size(); ++i) {
    path += "/" + way[i];
    int there = stKindOnDisk(path);
    if (there == -1) {
      if (mkdir(path.c_str(), 0755) != 0) return 0;
      entries.push_back({path, shdModelFolder, ""});
    } else if (there != shdModelFolder) {
      return 0;
    }
  }
  path += "/" + way.back();
  if (stKindOnDisk(path) != -1) return 0;
  int made = 0;
  if (kind == shdModelFile) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fputs(path.c_str(), f);
      made = std::fclose(f) == 0;
    }
  } else if (kind == shdModelFolder) {
    made = mkdir(path.c_str(), 0755) == 0;
  } else if (kind == shdModelLink) {
    made = !target.empty() && symlink(target.c_str(), path.c_str()) == 0;
  } else {
    made = mkfifo(path.c_str(), 0644) == 0;
  }
  if (made) entries.push_back({path, kind, target});
  return made;
}

std::string stRead(std::FILE *f) {
  std::string text;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    text.append(buf, n);
  return text;
}

[[noreturn]] void stMismatch(const std::vector<ShdModelEntry> &entries, const std::string &name,
                             int sandbox, int real, int model, const std::string &detail) {
  std::fprintf(stderr, "mismatch for \"%s\" (sandbox %d): check %d, model %d %s\n", name.c_str(),
               sandbox, real, model, detail.c_str());
  for (const ShdModelEntry &e : entries)
    std::fprintf(stderr, "  %s kind %d -> %s\n", e.path.c_str(), e.kind, e.target.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The layouts lie four folders deep in a private folder, so that names
  // climbing out with ".." meet only folders the model knows, and empty.
  char pattern[] = "/tmp/vorlane-fuzz-site-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  char *real = realpath(pattern, nullptr);
  base = real;
  top = real;
  std::free(real);
  std::atexit(stRemoveTop);
  for (const char *deeper : {"/1", "/2", "/3", "/4"}) {
    base += deeper;
    if (mkdir(base.c_str(), 0755) != 0) std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in{data, size};
  std::error_code ignored;
  std::filesystem::current_path(base);
  for (const char *top : tops) {
    std::filesystem::remove_all(base + "/" + top, ignored);
    mkdir((base + "/" + top).c_str(), 0755);
  }
  std::vector<ShdModelEntry> entries;
  for (const char *top : tops)
    entries.push_back({base + "/" + top, shdModelFolder, ""});
  unsigned count = 1 + stNext(in) % 12;
  int pipes = 0;
  for (unsigned i = 0; i < count; ++i) {
    unsigned shape = stNext(in);
    std::vector<std::string> way;
    unsigned depth = 1 + (shape >> 2) % 2;
    for (unsigned k = 0; k < depth; ++k)
      way.push_back(parts[stNext(in) % 3]);
    if (shape & 0x40) way.back() = "a.htm";
    int kind = shape % 4;
    if (kind == shdModelOther && (shape & 0x80) == 0) kind = shdModelFile;
    std::string target = kind == shdModelLink ? stName(in) : "";
    if (stMake(entries, tops[(shape >> 4) % 3], way, kind, target) && kind == shdModelOther)
      pipes = 1;
  }
  std::vector<std::string> folders;
  unsigned folderShape = stNext(in);
  if (folderShape & 1) folders.push_back("../inc");
  if (folderShape & 2) folders.push_back("../out/a");
  if (folderShape & 4) folders.push_back("a");
  std::vector<const char *> folderNames;
  for (const std::string &f : folders)
    folderNames.push_back(f.c_str());

  std::string cwd = base + "/site";
  std::filesystem::current_path(cwd);
  unsigned names = 1 + stNext(in) % 4;
  for (unsigned i = 0; i < names; ++i) {
    std::string name = stName(in);
    // Without the sandbox a pipe would be opened and waited for.
    for (int sandbox = pipes ? 1 : 0; sandbox <= 1; ++sandbox) {
      if (!shdSiteInitialization(folderNames.data(), static_cast<int>(folderNames.size()), sandbox))
        std::abort();
      ShdModelAnswer want = shdModelFind(entries, cwd, folders, sandbox, name);
      const char *opened = nullptr;
      int result = 0;
      std::FILE *f = shdOpenPageFile(name.c_str(), &opened, &result);
      std::string file = f ? stRead(f) : "";
      std::string openedName = opened ? opened : "";
      if (f) std::fclose(f);
      // A name may reach a file of the system's own (through a link to
      // "/" made an include folder, the whole system is the site), which
      // the model does not know.
      if (result == shdSiteOpened && file.rfind(base, 0) != 0) {
        shdSiteDeinitialization();
        continue;
      }
      if (result != want.result) stMismatch(entries, name, sandbox, result, want.result, "");
      if (result == shdSiteOpened && (file != want.file || openedName != want.opened))
        stMismatch(entries, name, sandbox, result, want.result,
                   "file " + file + " opened as " + openedName + ", model " + want.file +
                       " opened as " + want.opened);
      int found = shdFindPageFile(name.c_str());
      if (found != result) stMismatch(entries, name, sandbox, found, result, "(looked at once)");
      shdSiteDeinitialization();
    }
  }
  return 0;
}
