// Windows of a file mapped into memory, the guard that makes a shrinking file
// a read error, and the copy of a file range inside the system. Elsewhere than
// on POSIX systems nothing is mapped or copied, and callers read and write.
#include "shd/shd.h"

#ifndef _WIN32
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const unsigned char *shdMapWindow(std::FILE *f, unsigned long long offset, std::size_t size) {
  if (size == 0 || offset % shdMapWindowSize != 0) return nullptr;
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE; // the pages are entered at once, not one fault at a time
#endif
  void *p = mmap(nullptr, size, PROT_READ, flags, fileno(f), static_cast<off_t>(offset));
  if (p == MAP_FAILED) return nullptr;
  madvise(p, size, MADV_SEQUENTIAL);
  return static_cast<const unsigned char *>(p);
}

void shdUnmapWindow(const unsigned char *bytes, std::size_t size) {
  if (bytes) munmap(const_cast<unsigned char *>(bytes), size);
}

int shdSeekTo(std::FILE *f, unsigned long long offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 ? 1 : 0;
}

int shdFileHolds(std::FILE *f, unsigned long long size) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && static_cast<unsigned long long>(st.st_size) >= size;
}

// The window being scanned under the guard, and where the guard resumes.
static const unsigned char *volatile guardBytes = nullptr;
static volatile std::size_t guardSize = 0;
static sigjmp_buf guardJump;
static struct sigaction guardBefore; // the action the guard took the place of

// A fault inside the guarded window is a page the file no longer has; any
// other fault is not ours and takes the default action when it repeats.
static void stOnBusFault(int, siginfo_t *info, void *) {
  const auto *at = static_cast<const unsigned char *>(info->si_addr);
  const unsigned char *bytes = guardBytes;
  if (bytes && at >= bytes && at < bytes + guardSize) siglongjmp(guardJump, 1);
  sigaction(SIGBUS, &guardBefore, nullptr);
}

int shdScanWindow(const unsigned char *bytes, std::size_t size, int (*scan)(void *), void *arg,
                  int *lost) {
  *lost = 0;
  struct sigaction guard = {};
  guard.sa_sigaction = stOnBusFault;
  guard.sa_flags = SA_SIGINFO;
  sigemptyset(&guard.sa_mask);
  if (sigaction(SIGBUS, &guard, &guardBefore) != 0) return scan(arg);
  int ok = 0;
  if (sigsetjmp(guardJump, 1) == 0) {
    guardSize = size;
    guardBytes = bytes;
    ok = scan(arg);
  } else {
    *lost = 1;
  }
  guardBytes = nullptr;
  sigaction(SIGBUS, &guardBefore, nullptr);
  return ok;
}

int shdCopyRange(std::FILE *in, unsigned long long offset, std::FILE *out, std::size_t size,
                 std::size_t *copied) {
  *copied = 0;
#ifdef __linux__
  auto from = static_cast<off_t>(offset);
  while (*copied < size) {
    ssize_t n = copy_file_range(fileno(in), &from, fileno(out), nullptr, size - *copied, 0);
    if (n > 0) {
      *copied += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return 1; // the file ended sooner than its size said
    if (errno == EINTR) continue;
    // Files this system cannot copy between: the caller writes them instead.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == ENOTSUP || errno == EBADF)
      return 1;
    return 0;
  }
#else
  (void)in, (void)offset, (void)out, (void)size;
#endif
  return 1;
}

#else

const unsigned char *shdMapWindow(std::FILE *, unsigned long long, std::size_t) {
  return nullptr;
}

void shdUnmapWindow(const unsigned char *, std::size_t) {}

int shdSeekTo(std::FILE *f, unsigned long long offset) {
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0 ? 1 : 0;
}

int shdFileHolds(std::FILE *, unsigned long long) {
  return 1;
}

int shdScanWindow(const unsigned char *, std::size_t, int (*scan)(void *), void *arg, int *lost) {
  *lost = 0;
  return scan(arg);
}

int shdCopyRange(std::FILE *, unsigned long long, std::FILE *, std::size_t, std::size_t *copied) {
  *copied = 0;
  return 1;
}

#endif
