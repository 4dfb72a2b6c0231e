// Scanning a file from mapped memory: the pieces, the rest read from the
// stream, a scan that stops, and a file cut short under the scan.
#ifndef _WIN32
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shd/shd.h"

namespace {

class ShdMapped : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane-mapped-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Writes `size` bytes that differ from piece to piece to `name`, opens it.
  std::FILE *stMade(const char *name, std::size_t size) {
    bytes.clear();
    for (std::size_t i = 0; i < size; ++i)
      bytes += static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return shdOpenRead(path.c_str());
  }

  std::string dir;
  std::string bytes;
};

// What the scan was given: the bytes in order and the sizes of the pieces.
struct Taken {
  std::string bytes;
  std::size_t pieces = 0;
  std::size_t longest = 0;
  std::size_t shortest = ~std::size_t{0};
  std::size_t stopAfter = ~std::size_t{0}; // pieces before 0 is returned
  int cutFd = -1;                          // cut to 0 bytes after the first piece
};

int stTake(const unsigned char *p, const unsigned char *end, void *context) {
  auto *t = static_cast<Taken *>(context);
  auto n = static_cast<std::size_t>(end - p);
  if (t->pieces == t->stopAfter) return 0;
  ++t->pieces;
  t->longest = std::max(t->longest, n);
  t->shortest = std::min(t->shortest, n);
  // Read into a fixed place first: a jump out of the middle of a string's
  // growth would lose its memory.
  static char copy[64 << 10];
  std::memcpy(copy, p, std::min(n, sizeof copy));
  t->bytes.append(copy, std::min(n, sizeof copy));
  if (t->cutFd >= 0 && t->pieces == 1 && ftruncate(t->cutFd, 0) != 0) return 0;
  return 1;
}

std::string stRest(std::FILE *f) {
  std::string rest;
  for (int c; (c = std::fgetc(f)) != EOF;)
    rest += static_cast<char>(c);
  return rest;
}

// Three windows and a part, in pieces of at most 64 KB; the bytes past the
// size given, as bytes the file gained, are left to the stream.
TEST_F(ShdMapped, GivesEveryByteInOrderAndLeavesTheRestToTheStream) {
  const std::size_t size = (7u << 20) + 1000;
  std::FILE *f = stMade("page", size);
  ASSERT_NE(f, nullptr);
  Taken t;
  unsigned long long done = 0;
  EXPECT_EQ(shdScanMapped(f, size - 100, stTake, &t, &done), 1);
  EXPECT_EQ(done, size - 100);
  EXPECT_EQ(t.longest, std::size_t{64} << 10);
  EXPECT_GT(t.shortest, 0u);
  EXPECT_TRUE(t.bytes == bytes.substr(0, size - 100)) << "the pieces differ from the file";
  EXPECT_EQ(stRest(f), bytes.substr(size - 100));
  std::fclose(f);
}

TEST_F(ShdMapped, StopsWhenTheScanFails) {
  std::FILE *f = stMade("page", 3u << 20);
  ASSERT_NE(f, nullptr);
  Taken t;
  t.stopAfter = 40; // in the second window
  unsigned long long done = 0;
  EXPECT_EQ(shdScanMapped(f, 3u << 20, stTake, &t, &done), 0);
  EXPECT_EQ(t.pieces, 40u);
  EXPECT_TRUE(t.bytes == bytes.substr(0, 40u << 16));
  std::fclose(f);
}

// The scan reads the bytes of the second piece after the file was cut to
// nothing: a read error, not a crash; and a scan after it works as before.
TEST_F(ShdMapped, AFileCutShortUnderTheScanIsAReadError) {
  std::FILE *f = stMade("cut", 3u << 20);
  ASSERT_NE(f, nullptr);
  Taken t;
  int writer = open((dir + "/cut").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  t.cutFd = writer;
  unsigned long long done = 0;
  EXPECT_EQ(shdScanMapped(f, 3u << 20, stTake, &t, &done), -1);
  EXPECT_EQ(t.pieces, 2u); // the fault came in the second
  EXPECT_TRUE(t.bytes == bytes.substr(0, 64u << 10));
  close(writer);
  std::fclose(f);

  f = stMade("whole", 2u << 20);
  ASSERT_NE(f, nullptr);
  Taken again;
  EXPECT_EQ(shdScanMapped(f, 2u << 20, stTake, &again, &done), 1);
  EXPECT_TRUE(again.bytes == bytes);
  std::fclose(f);
}

// Once a scan has caught bus errors, one that a process sends still ends the
// program as it would have.
TEST_F(ShdMapped, ASentBusErrorStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::FILE *f = stMade("page", 1u << 20);
  ASSERT_NE(f, nullptr);
  EXPECT_EXIT(
      {
        Taken t;
        unsigned long long done = 0;
        shdScanMapped(f, 1u << 20, stTake, &t, &done);
        raise(SIGBUS);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGBUS), "");
  std::fclose(f);
}

} // namespace
#endif
