// The files a page names: which file a name leads to (the current folder,
// then each include folder) and, under the sandbox, whether it may be read.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "shd/shd.h"

namespace {

// The site of the run, from shdSiteInitialization to shdSiteDeinitialization.
struct SiteState {
  const char *const *folders; // the include folders, in the order given
  int folderCount;
  int sandbox;
  // Under the sandbox: the site's folders as they resolved at the start,
  // heap strings (a folder that did not resolve is none of them).
  char **roots;
  int rootCount;
  // The name a page file was opened by, for shdOpenPageFile's caller.
  char opened[4096 + 1];
};
SiteState site;

constexpr std::size_t pathRoom = 4096 + 1;

int stIsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// An absolute name is never looked for in the include folders. On Windows a
// name with a drive ("C:x" as well) or one that starts at the root of a
// drive or a server is absolute.
int stIsAbsolute(const char *name) {
  if (stIsSeparator(name[0])) return 1;
#ifdef _WIN32
  if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
    return 1;
#endif
  return 0;
}

// `folder` joined to `name` in `out`; 0 when it does not fit.
int stJoin(char (&out)[4096 + 1], const char *folder, const char *name) {
  std::size_t a = std::strlen(folder), b = std::strlen(name);
  int slash = a > 0 && !stIsSeparator(folder[a - 1]);
  if (a + slash + b + 1 > sizeof out) return 0;
  std::memcpy(out, folder, a);
  if (slash) out[a] = '/';
  std::memcpy(out + a + slash, name, b + 1);
  return 1;
}

} // namespace

int shdSiteDecide(const char *real, int isRegular, const char *const *roots, int rootCount,
                  int foldLetters) {
  // Only a regular file is ever read, wherever it is.
  if (!isRegular) return shdSiteDevice;
  for (int i = 0; i < rootCount; ++i) {
    const char *root = roots[i];
    std::size_t n = std::strlen(root);
    std::size_t k = 0;
    for (; k < n && real[k]; ++k) {
      char a = real[k], b = root[k];
      if (foldLetters && a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (foldLetters && b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      if (foldLetters && a == '\\') a = '/';
      if (foldLetters && b == '\\') b = '/';
      if (a != b) break;
    }
    if (k < n) continue;
    // The root itself, or a name below it: after the root's own last byte
    // comes a separator (or the root ends in one, as "/" does).
    char next = real[n];
    int rootEndsInSeparator = n > 0 && (root[n - 1] == '/' || (foldLetters && root[n - 1] == '\\'));
    if (next == 0 || next == '/' || (foldLetters && next == '\\') || rootEndsInSeparator)
      return shdSiteOpened;
  }
  return shdSiteOutside;
}

int shdIsDeviceName(const char *name) {
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  const char *p = name;
  while (*p) {
    const char *end = p;
    while (*end && *end != '/' && *end != '\\')
      ++end;
    // The base of a part: up to its first dot or colon, trailing blanks
    // and dots dropped, as the system reads a device name.
    const char *base = p;
    while (base < end && *base != '.' && *base != ':')
      ++base;
    while (base > p && (base[-1] == ' ' || base[-1] == '.'))
      --base;
    std::size_t n = static_cast<std::size_t>(base - p);
    char up[8];
    if (n > 0 && n < sizeof up) {
      for (std::size_t i = 0; i < n; ++i)
        up[i] = p[i] >= 'a' && p[i] <= 'z' ? static_cast<char>(p[i] - 32) : p[i];
      up[n] = 0;
      for (const char *d : devices)
        if (std::strcmp(up, d) == 0) return 1;
      if (n == 4 && (std::memcmp(up, "COM", 3) == 0 || std::memcmp(up, "LPT", 3) == 0) &&
          up[3] >= '0' && up[3] <= '9')
        return 1;
    }
    p = *end ? end + 1 : end;
  }
  return 0;
}

// --- the platform's part: resolving the site's folders and opening a name
// under the sandbox.

#ifndef _WIN32
namespace {

// The absolute name of open descriptor `fd`, every link resolved, as the
// system names it, checked to be the file `st` describes. 0 when it cannot
// be told.
int stNameOfOpenFile(int fd, const char *path, const struct stat &st, char (&real)[pathRoom]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, real, sizeof real - 1);
  if (n > 0 && n < static_cast<ssize_t>(sizeof real - 1) && real[0] == '/') {
    real[n] = 0;
  } else {
    // Without /proc: the name resolved again, which must lead to the same
    // file, or the name was changed in between and nothing is read.
    char *r = realpath(path, nullptr);
    if (!r) return 0;
    std::size_t len = std::strlen(r);
    if (len >= sizeof real) {
      std::free(r);
      return 0;
    }
    std::memcpy(real, r, len + 1);
    std::free(r);
  }
  struct stat again;
  return stat(real, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino;
}

int stDecide(const char *real, int isRegular) {
  return shdSiteDecide(real, isRegular, site.roots, site.rootCount, 0);
}

// For a name that opens no file: where its way ends, every link on it
// followed as the system follows them, and whether that folder is inside
// the site. A name whose way leaves the site is refused whether or not the
// file it names exists, so that a page cannot tell which files exist
// outside.
int stWhereMissingLeads(const char *path) {
  char cur[pathRoom];
  char rest[2 * pathRoom];
  if (path[0] == '/') {
    std::strcpy(cur, "/");
  } else {
    char *r = realpath(".", nullptr);
    if (!r || std::strlen(r) >= sizeof cur) {
      std::free(r);
      return shdSiteOutside;
    }
    std::strcpy(cur, r);
    std::free(r);
  }
  if (std::strlen(path) >= sizeof rest) return shdSiteOutside;
  std::strcpy(rest, path);
  for (int hops = 0;;) {
    // The next part of the rest of the way.
    char *p = rest;
    while (*p == '/')
      ++p;
    if (*p == 0) break; // every part was there: the way ends at cur
    char *end = std::strchr(p, '/');
    std::size_t partLength = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    char part[pathRoom];
    std::memcpy(part, p, partLength);
    part[partLength] = 0;
    const char *after = end ? end : p + partLength; // starts with '/' or is empty
    if (std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0) {
      if (part[1] == '.') {
        char *slash = std::strrchr(cur, '/');
        if (slash == cur)
          cur[1] = 0;
        else
          *slash = 0;
      }
      std::memmove(rest, after, std::strlen(after) + 1);
      continue;
    }
    char next[pathRoom];
    if (std::strlen(cur) + 1 + partLength + 1 > sizeof next) break;
    std::snprintf(next, sizeof next, "%s%s%s", cur, cur[1] ? "/" : "", part);
    struct stat st;
    if (lstat(next, &st) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      char target[pathRoom];
      ssize_t n = readlink(next, target, sizeof target - 1);
      if (n <= 0 || ++hops > 40) break;
      target[n] = 0;
      char joined[2 * pathRoom];
      if (static_cast<std::size_t>(n) + std::strlen(after) + 1 > sizeof joined) break;
      std::snprintf(joined, sizeof joined, "%s%s", target, after);
      std::strcpy(rest, joined);
      if (target[0] == '/') std::strcpy(cur, "/");
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file with more of the way after it ends the way in its folder;
      // a file at the very end is there after all: it is judged itself.
      if (*after == 0) return stDecide(next, S_ISREG(st.st_mode));
      break;
    }
    std::strcpy(cur, next);
    std::memmove(rest, after, std::strlen(after) + 1);
  }
  return stDecide(cur, 1) == shdSiteOpened ? shdSiteMissing : shdSiteOutside;
}

// Opens `path` under the sandbox: the file is opened without being read
// (a device's driver is not even asked), what was opened is named by the
// system and judged, and only a regular file inside the site is opened
// again for reading, through the same open file. With `justLook` nothing
// is opened for reading, only whether it could be is told. The descriptor
// for reading goes to `*fd`.
int stSandboxOpen(const char *path, int justLook, int *fd) {
#ifdef O_PATH
  int look = open(path, O_PATH | O_CLOEXEC);
#else
  int look = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  if (look < 0) return stWhereMissingLeads(path);
  struct stat st;
  char real[pathRoom];
  int result = shdSiteOutside;
  if (fstat(look, &st) == 0 && stNameOfOpenFile(look, path, st, real)) {
    result = stDecide(real, S_ISREG(st.st_mode));
    // A folder inside the site is no file, as elsewhere.
    if (S_ISDIR(st.st_mode))
      result = stDecide(real, 1) == shdSiteOpened ? shdSiteMissing : shdSiteOutside;
  }
  if (result != shdSiteOpened) {
    close(look);
    return result;
  }
#ifdef O_PATH
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", look);
  int readable = open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (readable < 0 && errno == ENOENT) {
    // No /proc: the name opened again must give the same file.
    readable = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat again;
    if (readable >= 0 &&
        (fstat(readable, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
      close(readable);
      readable = -1;
      result = shdSiteOutside;
    }
  }
  close(look);
#else
  int readable = look;
#endif
  if (readable < 0) return result == shdSiteOpened ? shdSiteMissing : result;
  if (justLook)
    close(readable);
  else
    *fd = readable;
  return shdSiteOpened;
}

// The site's folder `folder` as it resolves now; null when it does not.
char *stResolveFolder(const char *folder) {
  char *real = realpath(folder, nullptr);
  struct stat st;
  if (real && (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::free(real);
    real = nullptr;
  }
  return real;
}

} // namespace
#else
namespace {

// The final name of an open handle, every link and junction resolved, in
// UTF-8; 0 when the system cannot tell it.
int stFinalName(HANDLE h, char (&real)[pathRoom]) {
  wchar_t wide[pathRoom];
  DWORD n = GetFinalPathNameByHandleW(h, wide, pathRoom - 1, 0);
  if (n == 0 || n >= pathRoom - 1) return 0;
  int m = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), real, sizeof real - 1, nullptr,
                              nullptr);
  if (m <= 0) return 0;
  real[m] = 0;
  return 1;
}

HANDLE stOpenHandle(const char *path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int stDecide(const char *real, int isRegular) {
  return shdSiteDecide(real, isRegular, site.roots, site.rootCount, 1);
}

// Names the sandbox refuses before anything is opened: a server's share
// ("\\server\share", which would reach out over the network), the
// system's own name spaces ("\\?\", "\\.\"), a device, and a stream of a
// file ("a.htm:x").
int stRefusedByName(const char *path) {
  if (shdIsDeviceName(path)) return shdSiteDevice;
  if (stIsSeparator(path[0]) && stIsSeparator(path[1])) return shdSiteOutside;
  const char *colon = std::strchr(path, ':');
  int drive =
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
  if (colon && !(drive && colon == path + 1)) return shdSiteDevice;
  if (drive && std::strchr(path + 2, ':')) return shdSiteDevice;
  return 0;
}

// For a name that opens no file: the nearest folder on its full name that
// exists, judged where it really is.
int stWhereMissingLeads(const char *path) {
  char full[pathRoom];
  DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return shdSiteOutside;
  for (;;) {
    char *cut = nullptr;
    for (char *p = full; *p; ++p)
      if (*p == '\\' || *p == '/') cut = p;
    if (!cut) return shdSiteOutside;
    *cut = 0;
    // The root of a drive keeps its separator.
    if (cut > full && cut[-1] == ':') {
      cut[0] = '\\';
      cut[1] = 0;
    }
    HANDLE h = stOpenHandle(full, FILE_READ_ATTRIBUTES);
    if (h != INVALID_HANDLE_VALUE) {
      char real[pathRoom];
      int ok = stFinalName(h, real);
      CloseHandle(h);
      if (!ok) return shdSiteOutside;
      return stDecide(real, 1) == shdSiteOpened ? shdSiteMissing : shdSiteOutside;
    }
    if (cut > full && cut[-1] == ':') return shdSiteOutside;
  }
}

int stSandboxOpen(const char *path, int justLook, int *fd) {
  if (int refused = stRefusedByName(path)) return refused;
  HANDLE h = stOpenHandle(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return stWhereMissingLeads(path);
  int result = shdSiteOutside;
  BY_HANDLE_FILE_INFORMATION info;
  char real[pathRoom];
  if (GetFileType(h) != FILE_TYPE_DISK) {
    result = shdSiteDevice;
  } else if (GetFileInformationByHandle(h, &info) && stFinalName(h, real)) {
    int folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    result = stDecide(real, 1);
    if (folder) result = result == shdSiteOpened ? shdSiteMissing : shdSiteOutside;
  }
  if (result != shdSiteOpened) {
    CloseHandle(h);
    return result;
  }
  // Opened again for reading by the file's own identity would need newer
  // calls than the oldest systems have; the name opened again must give the
  // same file instead.
  HANDLE readable = justLook ? INVALID_HANDLE_VALUE : stOpenHandle(path, GENERIC_READ);
  if (!justLook) {
    BY_HANDLE_FILE_INFORMATION again;
    if (readable == INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return shdSiteMissing;
    }
    if (!GetFileInformationByHandle(readable, &again) ||
        again.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
        again.nFileIndexHigh != info.nFileIndexHigh || again.nFileIndexLow != info.nFileIndexLow) {
      CloseHandle(readable);
      CloseHandle(h);
      return shdSiteOutside;
    }
    *fd = _open_osfhandle(reinterpret_cast<intptr_t>(readable), _O_RDONLY | _O_BINARY);
    if (*fd < 0) {
      CloseHandle(readable);
      CloseHandle(h);
      return shdSiteMissing;
    }
  }
  CloseHandle(h);
  return shdSiteOpened;
}

char *stResolveFolder(const char *folder) {
  HANDLE h = stOpenHandle(folder, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  char real[pathRoom];
  int ok = stFinalName(h, real);
  CloseHandle(h);
  return ok ? shdMakeStrCopy(real) : nullptr;
}

} // namespace
#endif

// --- the one rule every reader meets

int shdSiteInitialization(const char *const *folders, int count, int sandbox) {
  shdSiteDeinitialization();
  site.folders = folders;
  site.folderCount = count;
  site.sandbox = sandbox;
  if (!sandbox) return 1;
  site.roots =
      static_cast<char **>(std::malloc((static_cast<std::size_t>(count) + 1) * sizeof(char *)));
  if (!site.roots) {
    shdReport(shdErrNoMemory, "shdSiteInitialization");
    return 0;
  }
  for (int i = -1; i < count; ++i)
    if (char *root = stResolveFolder(i < 0 ? "." : folders[i])) site.roots[site.rootCount++] = root;
  return 1;
}

void shdSiteDeinitialization() {
  for (int i = 0; i < site.rootCount; ++i)
    std::free(site.roots[i]);
  std::free(site.roots);
  site.roots = nullptr;
  site.rootCount = 0;
  site.folders = nullptr;
  site.folderCount = 0;
  site.sandbox = 0;
}

int shdSiteIsPlain() {
  return site.folderCount == 0 && !site.sandbox;
}

// Tries one name as the file it leads to; on shdSiteOpened with `f` given,
// `*f` is the stream.
static int stTryName(const char *path, std::FILE **f) {
  if (!site.sandbox) {
    if (!f) return shdCanOpenRead(path) ? shdSiteOpened : shdSiteMissing;
    *f = shdOpenRead(path);
    return *f ? shdSiteOpened : shdSiteMissing;
  }
  int fd = -1;
  int result = stSandboxOpen(path, f == nullptr, &fd);
  if (result != shdSiteOpened || !f) return result;
#ifdef _WIN32
  *f = _fdopen(fd, "rb");
  if (!*f) _close(fd);
#else
  *f = fdopen(fd, "rb");
  if (!*f) close(fd);
#endif
  return *f ? shdSiteOpened : shdSiteMissing;
}

// The name as written, then, for a relative name, each include folder
// joined to it, until one opens or the sandbox refuses one.
static int stFind(const char *name, std::FILE **f) {
  int result = stTryName(name, f);
  if (result == shdSiteOpened) {
    if (std::strlen(name) < sizeof site.opened) {
      std::strcpy(site.opened, name);
    } else {
      std::memcpy(site.opened, name, sizeof site.opened - 1);
      site.opened[sizeof site.opened - 1] = 0;
    }
  }
  if (result != shdSiteMissing || stIsAbsolute(name)) return result;
  for (int i = 0; i < site.folderCount; ++i) {
    char path[pathRoom];
    if (!stJoin(path, site.folders[i], name)) continue;
    result = stTryName(path, f);
    if (result == shdSiteOpened) std::strcpy(site.opened, path);
    if (result != shdSiteMissing) return result;
  }
  return shdSiteMissing;
}

std::FILE *shdOpenPageFile(const char *name, const char **opened, int *result) {
  std::FILE *f = nullptr;
  *result = stFind(name, &f);
  *opened = *result == shdSiteOpened ? site.opened : nullptr;
  return *result == shdSiteOpened ? f : nullptr;
}

const char *shdPageFileName() {
  return site.opened;
}

int shdFindPageFile(const char *name) {
  return stFind(name, nullptr);
}

void shdReportPageFile(const char *label, const char *name, int result) {
  if (result == shdSiteOutside) {
    shdReportWithText(shdErrOpen,
                      "cannot open \"%s\": it leads outside the site, and -sandbox reads only "
                      "files in the current folder and the -I folders",
                      label, name);
    return;
  }
  if (result == shdSiteDevice) {
    shdReportWithText(shdErrOpen,
                      "cannot open \"%s\": it leads to a device, a pipe or another file that "
                      "is not a regular file, and -sandbox reads only regular files",
                      label, name);
    return;
  }
  if (site.folderCount == 0 || stIsAbsolute(name)) {
    shdReport(shdErrOpen, label, name);
    return;
  }
  // The folders tried, for the diagnostic line alone: the message shows
  // the name as written.
  char tried[pathRoom];
  std::size_t used = 0;
  for (int i = -1; i < site.folderCount; ++i) {
    const char *folder = i < 0 ? "." : site.folders[i];
    std::size_t n = std::strlen(folder);
    if (used + n + 3 > sizeof tried) break;
    if (i >= 0) {
      std::memcpy(tried + used, ", ", 2);
      used += 2;
    }
    std::memcpy(tried + used, folder, n);
    used += n;
  }
  tried[used] = 0;
  shdReportWithText(shdErrOpen, "cannot open \"%s\" (looked in %s)", label, name, tried);
}
