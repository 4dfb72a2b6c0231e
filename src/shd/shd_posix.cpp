// The shared services' system parts elsewhere than on Windows: a terminal
// reads UTF-8, there is no UTF-16 console, and every file is opened
// close-on-exec.
#include "shd/shd.h"
#include "shd/shd_platform.h"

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

int shdPlatformCurrentFolder(char *buffer, std::size_t room) {
  return getcwd(buffer, room) != nullptr;
}

int shdPlatformIsAbsoluteName(const char *name) {
  return name[0] == '/';
}
