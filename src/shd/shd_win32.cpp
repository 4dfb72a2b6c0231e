// The shared services' system parts on Windows: a console takes the
// program's texts as UTF-16, and files are opened as bytes.
#include "shd/shd.h"
#include "shd/shd_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

int shdPlatformOutputKind() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? shdOutputConsole : shdOutputBytes;
}

void shdPlatformPutConsole(const char16_t *s, std::size_t n) {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  wchar_t buf[512];
  std::size_t used = 0;
  for (std::size_t i = 0;; ++i) {
    if (i == n || used + 2 > std::size(buf)) {
      DWORD done = 0;
      for (DWORD at = 0; at < used; at += done)
        if (!WriteConsoleW(console, buf + at, static_cast<DWORD>(used - at), &done, nullptr) ||
            done == 0)
          break;
      used = 0;
      if (i == n) return;
    }
    if (s[i] == u'\n') buf[used++] = L'\r';
    buf[used++] = static_cast<wchar_t>(s[i]);
  }
}

static int stKindOf(int fd) {
  struct _stat st;
  if (_fstat(fd, &st) != 0) return shdFileNone;
  return (st.st_mode & _S_IFMT) == _S_IFDIR ? shdFileDirectory : shdFileReadable;
}

std::FILE *shdPlatformOpenRead(const char *name) {
  return std::fopen(name, "rb");
}

int shdPlatformKindOfOpen(std::FILE *f) {
  return stKindOf(_fileno(f));
}

int shdPlatformKindOfName(const char *name) {
  int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return shdFileNone;
  int kind = stKindOf(fd);
  _close(fd);
  return kind;
}

int shdRegularFileInfo(std::FILE *, ShdFileInfo *) {
  // Windows gives every file the number 0: no file could be told apart.
  return 0;
}

// The final name of an open handle, every link and junction resolved, in
// UTF-8; 0 when the system cannot tell it.
static int stFinalName(HANDLE h, char (&real)[sitePathRoom]) {
  wchar_t wide[sitePathRoom];
  DWORD n = GetFinalPathNameByHandleW(h, wide, sitePathRoom - 1, 0);
  if (n == 0 || n >= sitePathRoom - 1) return 0;
  int m = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), real, sizeof real - 1, nullptr,
                              nullptr);
  if (m <= 0) return 0;
  real[m] = 0;
  return 1;
}

static HANDLE stOpenHandle(const char *path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The site's folders of the current call of shdPlatformSandboxOpen.
static const char *const *siteRoots;
static int siteRootCount;

static int stDecide(const char *real, int isRegular) {
  return shdSiteDecide(real, isRegular, siteRoots, siteRootCount, 1);
}

// Names the sandbox refuses before anything is opened: a server's share
// ("\\server\share", which would reach out over the network), the
// system's own name spaces ("\\?\", "\\.\"), a device, and a stream of a
// file ("a.htm:x").
static int stRefusedByName(const char *path) {
  if (shdIsDeviceName(path)) return shdSiteDevice;
  if ((path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\'))
    return shdSiteOutside;
  const char *colon = std::strchr(path, ':');
  int drive =
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
  if (colon && !(drive && colon == path + 1)) return shdSiteDevice;
  if (drive && std::strchr(path + 2, ':')) return shdSiteDevice;
  return 0;
}

// For a name that opens no file: the nearest folder on its full name that
// exists, judged where it really is.
static int stWhereMissingLeads(const char *path) {
  char full[sitePathRoom];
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
      char real[sitePathRoom];
      int ok = stFinalName(h, real);
      CloseHandle(h);
      if (!ok) return shdSiteOutside;
      return stDecide(real, 1) == shdSiteOpened ? shdSiteMissing : shdSiteOutside;
    }
    if (cut > full && cut[-1] == ':') return shdSiteOutside;
  }
}

int shdPlatformSandboxOpen(const char *path, const char *const *roots, int rootCount, int justLook,
                           int *fd) {
  siteRoots = roots;
  siteRootCount = rootCount;
  if (int refused = stRefusedByName(path)) return refused;
  HANDLE h = stOpenHandle(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return stWhereMissingLeads(path);
  int result = shdSiteOutside;
  BY_HANDLE_FILE_INFORMATION info;
  char real[sitePathRoom];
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

char *shdPlatformResolveFolder(const char *folder) {
  HANDLE h = stOpenHandle(folder, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  char real[sitePathRoom];
  int ok = stFinalName(h, real);
  CloseHandle(h);
  return ok ? shdMakeStrCopy(real) : nullptr;
}

std::FILE *shdPlatformStreamOf(int fd) {
  std::FILE *f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return f;
}

int shdPlatformWhereNameLeads(const char *name, char (&where)[sitePathRoom]) {
  return _fullpath(where, name, sizeof where) != nullptr;
}

// Names compare as the system compares them, without regard to letter case.
int shdPlatformSamePlace(const char *a, const char *b) {
  return _stricmp(a, b) == 0;
}

int shdPlatformCurrentFolder(char *buffer, std::size_t room) {
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(room), buffer);
  return n > 0 && n < room;
}

int shdPlatformIsAbsoluteName(const char *name) {
  // "C:page.htm" is relative to the drive's own current folder, not to this
  // one: it is not looked for elsewhere either.
  if (name[0] == '/' || name[0] == '\\') return 1;
  return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

// The new output file's name.
static char tempName[4096 + 64];

// A device name or a name that leads to no regular file is written
// directly; the old page is not looked at.
int shdPlatformPlanOutput(const char *name, ShdOutputPlan *plan) {
  plan->hasOldPage = 0;
  if (shdIsDeviceName(name)) return 0;
  struct _stat st;
  if (_stat(name, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
  std::size_t n = std::strlen(name);
  if (n >= sizeof plan->finalName) return 0;
  std::memcpy(plan->finalName, name, n + 1);
  return 1;
}

void shdPlatformCatchEndingSignals() {}

std::FILE *shdPlatformCreateBeside(const ShdOutputPlan *plan, const char **name) {
  const char *finalName = plan->finalName;
  const char *slash = std::strrchr(finalName, '/');
  const char *back = std::strrchr(finalName, '\\');
  if (back && (!slash || back > slash)) slash = back;
  if (!slash && finalName[0] != 0 && finalName[1] == ':') slash = finalName + 1;
  unsigned long id = static_cast<unsigned long>(_getpid());
  std::size_t folder = slash ? static_cast<std::size_t>(slash - finalName) + 1 : 0;
  const char *base = finalName + folder;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    int n = std::snprintf(tempName, sizeof tempName, "%.*s.%s.%lu-%u.tmp", static_cast<int>(folder),
                          finalName, base, id, attempt);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof tempName) return nullptr;
    int fd = _open(tempName, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) {
      _close(fd);
      std::remove(tempName);
    }
    *name = tempName;
    return f;
  }
  return nullptr;
}

int shdPlatformReplaceByNew(const char *finalName) {
  int moved = MoveFileExA(tempName, finalName, MOVEFILE_REPLACE_EXISTING) != 0;
  if (!moved) std::remove(tempName);
  return moved;
}

int shdPlatformRegularFileOfName(const char *name, ShdFileInfo *info) {
  struct _stat st;
  if (_stat(name, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
  *info = ShdFileInfo{static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long long>(st.st_size)};
  return 1;
}
