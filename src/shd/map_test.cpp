// Mapped windows of a file, the guard against a file that shrinks under one,
// and the copy of a file range inside the system.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shd/shd.h"

namespace {

// A temporary file holding `bytes`, open for reading.
struct TempFile {
  std::string path;
  std::FILE *f = nullptr;
  explicit TempFile(const std::string &bytes) {
    // mkstemp replaces the X's in place, so the name has to be a writable array, and path is taken
    // from it only after the call.
    char name[] = "/tmp/vorlane-map-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      // A short write clears path, so the fopen below gives null and the test stops at its check
      // of f.
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) path.clear();
      close(fd);
    }
    f = std::fopen(path.c_str(), "rb");
  }
  ~TempFile() {
    if (f) std::fclose(f);
    std::remove(path.c_str());
  }
};

// Two windows and a little: every byte tells its offset, modulo 251.
std::string stOffsetBytes(std::size_t size) {
  std::string s(size, '\0');
  // 251 does not divide a 4096-byte page, so a window mapped from the wrong page shows: byte 4096
  // holds 80, where byte 0 holds 0.
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(MapWindow, ShowsTheFileBytesFromAWindowStart) {
  const std::size_t size = 2 * shdMapWindowSize + 1000;
  std::string bytes = stOffsetBytes(size);
  TempFile file(bytes);
  ASSERT_TRUE(file.f);
  const unsigned char *first = shdMapWindow(file.f, 0, shdMapWindowSize);
  const unsigned char *last = shdMapWindow(file.f, 2 * shdMapWindowSize, 1000);
  ASSERT_TRUE(first && last);
  // The length is given because the bytes include zeros, the very first among them, and a string
  // built from the pointer alone would end there.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(first), shdMapWindowSize),
            bytes.substr(0, shdMapWindowSize));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(last), 1000),
            bytes.substr(2 * shdMapWindowSize));
  shdUnmapWindow(first, shdMapWindowSize);
  shdUnmapWindow(last, 1000);
  // Only window starts, and never nothing.
  EXPECT_EQ(shdMapWindow(file.f, 4096, 4096), nullptr);
  EXPECT_EQ(shdMapWindow(file.f, 0, 0), nullptr);
  EXPECT_TRUE(shdFileHolds(file.f, size));
  EXPECT_FALSE(shdFileHolds(file.f, size + 1));
}

struct Touch {
  const unsigned char *bytes;
  std::size_t size;
  long sum;
};

int stTouchAll(void *arg) {
  auto *t = static_cast<Touch *>(arg);
  // One read in each 4096 bytes is enough to touch every 4 KB page of the window.
  for (std::size_t i = 0; i < t->size; i += 4096)
    t->sum += t->bytes[i];
  return 1;
}

TEST(MapWindow, AFileCutUnderTheWindowEndsTheScanAsLost) {
  const std::size_t size = shdMapWindowSize;
  TempFile file(stOffsetBytes(size));
  ASSERT_TRUE(file.f);
  const unsigned char *bytes = shdMapWindow(file.f, 0, size);
  ASSERT_TRUE(bytes);
  struct sigaction before = {}, after = {};
  sigaction(SIGBUS, nullptr, &before);

  Touch whole = {bytes, size, 0};
  // Starts at 1, so that the 0 expected below has to be written by the call.
  int lost = 1;
  EXPECT_EQ(shdScanWindow(bytes, size, stTouchAll, &whole, &lost), 1);
  EXPECT_EQ(lost, 0);

  // The mapping keeps its full length while the file keeps two 4 KB pages: the reads at 0 and 4096
  // still succeed, and the one at 8192 raises SIGBUS.
  ASSERT_EQ(truncate(file.path.c_str(), 8192), 0);
  Touch cut = {bytes, size, 0};
  EXPECT_EQ(shdScanWindow(bytes, size, stTouchAll, &cut, &lost), 0);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(shdFileHolds(file.f, size));
  shdUnmapWindow(bytes, size);

  // The guard leaves the action it found.
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(CopyRange, CopiesFromTheOffsetToWhereTheOutputStands) {
  std::string bytes = stOffsetBytes(300000);
  TempFile in(bytes), out("");
  ASSERT_TRUE(in.f && out.f);
  std::FILE *w = std::fopen(out.path.c_str(), "wb");
  ASSERT_TRUE(w);
  ASSERT_EQ(std::fwrite("ab", 1, 2, w), 2u);
  // Without the flush "ab" could still sit in the stdio buffer, and bytes written straight to the
  // descriptor would land before it.
  ASSERT_EQ(std::fflush(w), 0);
  std::size_t copied = 0;
  EXPECT_EQ(shdCopyRange(in.f, 1000, w, 200000, &copied), 1);
  EXPECT_EQ(copied, 200000u);
  // Past its end the file gives what it has.
  EXPECT_EQ(shdCopyRange(in.f, 299990, w, 100, &copied), 1);
  // Of the 100 bytes asked for, 300000 - 299990 = 10 exist.
  EXPECT_EQ(copied, 10u);
  ASSERT_EQ(std::fclose(w), 0);
  std::FILE *r = std::fopen(out.path.c_str(), "rb");
  ASSERT_TRUE(r);
  std::string got(300000, '\0');
  // The buffer is larger than the 200012 bytes expected, so surplus output would also fail the
  // comparison.
  got.resize(std::fread(got.data(), 1, got.size(), r));
  std::fclose(r);
  EXPECT_TRUE(got == "ab" + bytes.substr(1000, 200000) + bytes.substr(299990));
}

TEST(CopyRange, APipeIsRefusedAndLeftToTheCaller) {
  TempFile in(stOffsetBytes(10000));
  ASSERT_TRUE(in.f);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE *w = fdopen(fds[1], "wb");
  ASSERT_TRUE(w);
  std::size_t copied = 1;
  // A refusal is not a failure: the result is 1 with nothing copied, so all 10000 bytes remain for
  // the caller to write.
  EXPECT_EQ(shdCopyRange(in.f, 0, w, 10000, &copied), 1);
  EXPECT_EQ(copied, 0u);
  std::fclose(w);
  close(fds[0]);
}

TEST(CopyRange, AFileGrownPastItsLimitIsAFailure) {
  TempFile in(stOffsetBytes(10000)), out("");
  ASSERT_TRUE(in.f && out.f);
  std::FILE *w = std::fopen(out.path.c_str(), "wb");
  ASSERT_TRUE(w);
  // Files may grow to 4 KB here: the copy stops there with an error.
  rlimit was = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  // Only the soft limit is lowered; with the hard limit kept, the old value can be set again
  // without privileges.
  rlimit small = {4096, was.rlim_max};
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error instead.
  auto xfsz = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::size_t copied = 0;
  int ok = shdCopyRange(in.f, 0, w, 10000, &copied);
  // The limit holds for the whole process, so it is lifted before the checks, whose failure output
  // may itself go to a file.
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, xfsz);
  std::fclose(w);
  EXPECT_EQ(ok, 0);
  // The bytes written before the failure are still counted.
  EXPECT_EQ(copied, 4096u);
}

} // namespace
