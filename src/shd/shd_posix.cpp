// The shared services' system parts elsewhere than on Windows: a terminal
// reads UTF-8, there is no UTF-16 console, and every file is opened
// close-on-exec.
#include "shd/shd.h"
#include "shd/shd_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int shdPlatformOutputKind() {
  return isatty(fileno(stdout)) ? shdOutputTerminal : shdOutputBytes;
}

void shdPlatformPutConsole(const char16_t *, std::size_t) {
  // Never called: shdPlatformOutputKind gives no console here.
}

static int stKindOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return shdFileNone;
  return S_ISDIR(st.st_mode) ? shdFileDirectory : shdFileReadable;
}

std::FILE *shdPlatformOpenRead(const char *name) {
  return std::fopen(name, "rbe");
}

int shdPlatformKindOfOpen(std::FILE *f) {
  return stKindOf(fileno(f));
}

int shdPlatformKindOfName(const char *name) {
  // Without O_NONBLOCK a pipe waits here for a writer.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return shdFileNone;
  int kind = stKindOf(fd);
  close(fd);
  return kind;
}

int shdRegularFileInfo(std::FILE *f, ShdFileInfo *info) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == 0) return 0;
  info->device = static_cast<unsigned long long>(st.st_dev);
  info->file = static_cast<unsigned long long>(st.st_ino);
  info->size = static_cast<unsigned long long>(st.st_size);
  return 1;
}

// The absolute name of open descriptor `fd`, every link resolved: the
// system's own name of the open file, or without /proc the name resolved
// again, checked to lead to the file `st` describes. 0 when it cannot be
// told.
static int stNameOfOpenFile(int fd, const char *path, const struct stat &st,
                            char (&real)[sitePathRoom]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, real, sizeof real - 1);
  if (n > 0 && n < static_cast<ssize_t>(sizeof real - 1) && real[0] == '/') {
    // Where the open file is now, whatever happened to the name since.
    real[n] = 0;
    return 1;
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

// The site's folders of the current call of shdPlatformSandboxOpen.
static const char *const *siteRoots;
static int siteRootCount;

static int stDecide(const char *real, int isRegular) {
  return shdSiteDecide(real, isRegular, siteRoots, siteRootCount, 0);
}

// For a name that opens no file: where its way ends, every link on it
// followed as the system follows them, and whether that folder is inside
// the site. A name whose way leaves the site is refused whether or not the
// file it names exists, so that a page cannot tell which files exist
// outside.
static int stWhereMissingLeads(const char *path) {
  char cur[sitePathRoom];
  char rest[2 * sitePathRoom];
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
    char part[sitePathRoom];
    if (partLength >= sizeof part) break; // a name too long to lead anywhere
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
    char next[sitePathRoom];
    std::size_t curLength = std::strlen(cur);
    std::size_t slash = cur[1] != 0; // the root has its own
    if (curLength + slash + partLength + 1 > sizeof next) break;
    std::memcpy(next, cur, curLength);
    next[curLength] = '/';
    std::memcpy(next + curLength + slash, part, partLength + 1);
    struct stat st;
    if (lstat(next, &st) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      char target[sitePathRoom];
      ssize_t n = readlink(next, target, sizeof target - 1);
      if (n <= 0 || ++hops > 40) break;
      target[n] = 0;
      // The target takes the link's place at the front of the rest.
      std::size_t afterLength = std::strlen(after);
      if (static_cast<std::size_t>(n) + afterLength + 1 > sizeof rest) break;
      std::memmove(rest + n, after, afterLength + 1);
      std::memcpy(rest, target, static_cast<std::size_t>(n));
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
int shdPlatformSandboxOpen(const char *path, const char *const *roots, int rootCount, int justLook,
                           int *fd) {
  siteRoots = roots;
  siteRootCount = rootCount;
  // In a browser /proc names an open file but cannot open it again: there
  // the file is opened as where there is no O_PATH.
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
  int look = open(path, O_PATH | O_CLOEXEC);
#else
  int look = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  if (look < 0) return stWhereMissingLeads(path);
  struct stat st;
  char real[sitePathRoom];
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
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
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
char *shdPlatformResolveFolder(const char *folder) {
  char *real = realpath(folder, nullptr);
  struct stat st;
  if (real && (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::free(real);
    real = nullptr;
  }
  return real;
}

std::FILE *shdPlatformStreamOf(int fd) {
  std::FILE *f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

int shdPlatformWhereNameLeads(const char *name, char (&where)[sitePathRoom]) {
  char path[sitePathRoom];
  if (std::strlen(name) >= sizeof path) return 0;
  std::strcpy(path, name);
  for (int links = 0; links < 40; ++links) {
    char *slash = std::strrchr(path, '/');
    const char *last = slash ? slash + 1 : path;
    // A name that ends in a folder ("a/", "a/..") is resolved whole.
    int isFolder = !*last || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
    char folder[sitePathRoom];
    if (isFolder) {
      std::strcpy(folder, path);
    } else if (slash) {
      std::size_t n = static_cast<std::size_t>(slash - path) + 1;
      std::memcpy(folder, path, n);
      folder[n] = 0;
    } else {
      std::strcpy(folder, ".");
    }
    char *real = realpath(folder, nullptr);
    if (!real) return 0;
    std::size_t realLength = std::strlen(real);
    std::size_t lastLength = isFolder ? 0 : std::strlen(last);
    int sep = !isFolder && realLength > 1;
    if (realLength + sep + lastLength + 1 > sizeof where) {
      std::free(real);
      return 0;
    }
    std::memcpy(where, real, realLength);
    std::free(real);
    if (sep) where[realLength] = '/';
    std::memcpy(where + realLength + sep, last, lastLength);
    where[realLength + sep + lastLength] = 0;
    if (isFolder) return 1;
    char target[sitePathRoom];
    ssize_t n = readlink(where, target, sizeof target - 1);
    if (n < 0) return 1; // no link: the name leads here
    if (n == static_cast<ssize_t>(sizeof target - 1)) return 0;
    target[n] = 0;
    if (target[0] == '/') {
      std::strcpy(path, target);
    } else {
      // The target is read from the link's folder.
      std::size_t keep = static_cast<std::size_t>(std::strrchr(where, '/') - where) + 1;
      if (keep + static_cast<std::size_t>(n) + 1 > sizeof path) return 0;
      std::memcpy(path, where, keep);
      std::memcpy(path + keep, target, static_cast<std::size_t>(n) + 1);
    }
  }
  return 0;
}

int shdPlatformSamePlace(const char *a, const char *b) {
  return std::strcmp(a, b) == 0;
}

int shdPlatformCurrentFolder(char *buffer, std::size_t room) {
  return getcwd(buffer, room) != nullptr;
}

int shdPlatformIsAbsoluteName(const char *name) {
  return name[0] == '/';
}

// The new output file, for the signal handler: its name, and whether it
// exists and is ours.
static char tempName[4096 + 64];
static volatile std::sig_atomic_t tempActive;

int shdPlatformPlanOutput(const char *name, ShdOutputPlan *plan) {
  plan->hasOldPage = 0;
  const char *target = name;
  char *real = nullptr;
  struct stat oldPage;
  if (lstat(name, &oldPage) != 0) {
    if (errno != ENOENT) return 0;
  } else if (S_ISLNK(oldPage.st_mode)) {
    if (stat(name, &oldPage) != 0 || !S_ISREG(oldPage.st_mode)) return 0;
    real = realpath(name, nullptr);
    if (!real) return 0;
    target = real;
    plan->hasOldPage = 1;
  } else if (S_ISREG(oldPage.st_mode)) {
    plan->hasOldPage = 1;
  } else {
    return 0;
  }
  if (plan->hasOldPage) {
    plan->oldPage = ShdFileInfo{static_cast<unsigned long long>(oldPage.st_dev),
                                static_cast<unsigned long long>(oldPage.st_ino),
                                static_cast<unsigned long long>(oldPage.st_size)};
    plan->oldOwner = static_cast<unsigned long long>(oldPage.st_uid);
    plan->oldGroup = static_cast<unsigned long long>(oldPage.st_gid);
    plan->oldMode = static_cast<unsigned>(oldPage.st_mode & 0777);
  }
  std::size_t n = std::strlen(target);
  int fits = n < sizeof plan->finalName;
  if (fits) std::memcpy(plan->finalName, target, n + 1);
  std::free(real);
  return fits;
}

static void stOnSignal(int sig) {
  if (tempActive) unlink(tempName);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void shdPlatformCatchEndingSignals() {
  static int caught;
  if (caught) return;
  caught = 1;
  static const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ};
  for (int sig : signals) {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = stOnSignal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
  }
}

std::FILE *shdPlatformCreateBeside(const ShdOutputPlan *plan, const char **name) {
  const char *finalName = plan->finalName;
  const char *slash = std::strrchr(finalName, '/');
  unsigned long id = static_cast<unsigned long>(getpid());
  std::size_t folder = slash ? static_cast<std::size_t>(slash - finalName) + 1 : 0;
  const char *base = finalName + folder;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    int n = std::snprintf(tempName, sizeof tempName, "%.*s.%s.%lu-%u.tmp", static_cast<int>(folder),
                          finalName, base, id, attempt);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof tempName) return nullptr;
    int fd = open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    tempActive = 1;
    if (plan->hasOldPage) {
      // The owner too, where the run may give it (as root).
      int owned =
          fchown(fd, static_cast<uid_t>(plan->oldOwner), static_cast<gid_t>(plan->oldGroup));
      (void)owned;
      fchmod(fd, static_cast<mode_t>(plan->oldMode));
    }
    std::FILE *f = fdopen(fd, "wb");
    if (!f) {
      close(fd);
      std::remove(tempName);
      tempActive = 0;
    }
    *name = tempName;
    return f;
  }
  return nullptr;
}

int shdPlatformReplaceByNew(const char *finalName) {
  int moved = rename(tempName, finalName) == 0;
  if (!moved) std::remove(tempName);
  tempActive = 0;
  return moved;
}

int shdPlatformRegularFileOfName(const char *name, ShdFileInfo *info) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  *info = ShdFileInfo{static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long long>(st.st_size)};
  return 1;
}
