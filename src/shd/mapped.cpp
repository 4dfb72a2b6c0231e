// Scanning a large file from memory mapped on it, so that its bytes are not
// copied into a buffer first.
#include "shd/shd.h"

#ifndef _WIN32
#include <atomic>
#include <csignal>
#include <limits>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/types.h>
#endif

#ifndef _WIN32
namespace {

// Windows of 2 MB are mapped, scanned and unmapped in turn, so that the
// resident memory stays small whatever the size of the file; the scan gets
// them in pieces of 64 KB, which stay in the core's cache from one look at a
// byte to the next.
constexpr unsigned long long windowSize = 2u << 20;
constexpr unsigned long long pieceSize = 64u << 10;

// A read of mapped bytes that the file no longer holds (it was cut short
// while it was mapped) raises SIGBUS. The innermost scan keeps here the
// window it reads and where to go back to then.
struct MapGuard {
  const unsigned char *begin;
  const unsigned char *end;
  sigjmp_buf escape;
};
MapGuard *volatile mapGuard = nullptr;

void stOnBusError(int, siginfo_t *info, void *) {
  MapGuard *guard = mapGuard;
  const auto *at = static_cast<const unsigned char *>(info->si_addr);
  if (info->si_code > 0 && guard && at >= guard->begin && at < guard->end)
    siglongjmp(guard->escape, 1);
  // Sent by a process, or not a byte of the window: the default action, at
  // once for a signal that was sent, else when the read that failed runs
  // again on return.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &plain, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

int stCatchBusErrors() {
  static int caught = 0;
  if (caught) return 1;
  struct sigaction action {};
  action.sa_sigaction = stOnBusError;
  // Left by a jump, the handler does not return to unblock the signal.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  caught = sigaction(SIGBUS, &action, nullptr) == 0;
  return caught;
}

} // namespace
#endif

int shdScanMapped(std::FILE *f, unsigned long long size, ShdScanBytes scan, void *context,
                  unsigned long long *done) {
  *done = 0;
#ifdef _WIN32
  (void)f;
  (void)size;
  (void)scan;
  (void)context;
  return 1;
#else
  if (!stCatchBusErrors()) return 1;
  int fd = fileno(f);
  MapGuard guard{nullptr, nullptr, {}};
  MapGuard *outer = mapGuard;
  // Changed after sigsetjmp and read after the jump back.
  volatile unsigned long long at = 0;
  void *volatile window = nullptr;
  volatile std::size_t windowLength = 0;
  if (sigsetjmp(guard.escape, 1) != 0) {
    munmap(window, windowLength);
    mapGuard = outer;
    *done = at;
    return -1;
  }
  int result = 1;
  while (result == 1 && at < size) {
    unsigned long long left = size - at;
    auto length = static_cast<std::size_t>(left < windowSize ? left : windowSize);
    // What cannot be mapped is read as usual: also a window that a file
    // offset of this build cannot reach.
    if (at + length > static_cast<unsigned long long>(std::numeric_limits<off_t>::max())) break;
    void *m = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(at));
    if (m == MAP_FAILED) break;
    window = m;
    windowLength = length;
    const auto *p = static_cast<const unsigned char *>(m);
    guard.begin = p;
    guard.end = p + length;
    mapGuard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (std::size_t k = 0; k < length; k += pieceSize) {
      std::size_t n = length - k < pieceSize ? length - k : pieceSize;
      if (!scan(p + k, p + k + n, context)) {
        result = 0;
        break;
      }
    }
    mapGuard = outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    window = nullptr;
    munmap(m, length);
    if (result == 1) at = at + length;
  }
  *done = at;
  // The rest, and whatever the file has gained since its size was taken,
  // is read from where the mapped bytes end.
  if (result == 1 && at > 0 && fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return -1;
  return result;
#endif
}
