// The shared services' system parts on Windows: a console takes the
// program's texts as UTF-16, and files are opened as bytes.
#include "shd/shd.h"
#include "shd/shd_platform.h"

#include <fcntl.h>
#include <io.h>
#include <iterator>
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
