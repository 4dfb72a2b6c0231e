// Which files are kept in memory for the next import or insert: a regular
// file read in full, but never the run's own output file, whatever name leads
// to it, and never a pipe or a device. A file that is not kept must still be
// readable from its start.
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/settings.h"
#include "out/out.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"

namespace {

const std::string pageBytes = "<p>page</p>";

// A fresh folder that is the working folder while the test runs, with an
// output file opened by outInitialization and holding `pageBytes`, and a
// file of the same bytes that is not the output.
class KeepTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = RunSettings;
    char pattern[] = "/tmp/vorlane-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ASSERT_EQ(mkdir("sub", 0700), 0);
    RunSettings.outputName = "out.htm";
    RunSettings.testMode = 0;
    ASSERT_EQ(outInitialization(), 1);
    // The output is written to a new file beside out.htm until the run
    // ends: that file is the run's own.
    for (const auto &e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind(".out.htm.", 0) == 0) written = e.path().filename();
    ASSERT_FALSE(written.empty());
    write(written.c_str());
    write("other.htm");
  }

  void TearDown() override {
    parsFreeKeptFiles();
    outDeinitialization();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    RunSettings = saved;
  }

  static void write(const char *name) {
    std::FILE *f = std::fopen(name, "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(pageBytes.data(), 1, pageBytes.size(), f), pageBytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

  static std::string rest(std::FILE *f) {
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
      text += static_cast<char>(c);
    return text;
  }

  RunSettingsRecord saved;
  std::string written; // the name of the file the output is written to
  std::string dir;
  std::filesystem::path old;
};

TEST_F(KeepTest, TheOutputFileIsNeverKeptByAnyName) {
  ASSERT_EQ(symlink(written.c_str(), "link.htm"), 0);
  ASSERT_EQ(symlink(("../" + written).c_str(), "sub/link.htm"), 0);
  ASSERT_EQ(link(written.c_str(), "hard.htm"), 0);
  for (const std::string &n :
       {written, "./" + written, "sub/../" + written, std::string("link.htm"),
        std::string("sub/link.htm"), std::string("hard.htm")}) {
    const char *name = n.c_str();
    std::FILE *f = shdOpenRead(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(parsKeepFile(name, f), nullptr) << name;
    EXPECT_EQ(parsFindKept(name, nullptr), nullptr) << name;
    EXPECT_EQ(rest(f), pageBytes) << name << " is not read from its start";
    std::fclose(f);
  }
}

TEST_F(KeepTest, AnotherFileWithTheSameBytesIsKept) {
  std::FILE *f = shdOpenRead("other.htm");
  ASSERT_NE(f, nullptr);
  KeptFile *k = parsKeepFile("other.htm", f);
  std::fclose(f);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(k->bytes), k->size), pageBytes);
  EXPECT_EQ(parsFindKept("other.htm", nullptr), k);
}

// With include folders one name can lead to another file than the one kept
// by it (another folder, a file put in its place): a kept file is found only
// as that very file.
TEST_F(KeepTest, AKeptFileIsFoundOnlyAsTheFileItWasReadFrom) {
  std::FILE *f = shdOpenRead("other.htm");
  ASSERT_NE(f, nullptr);
  ShdFileInfo first;
  ASSERT_EQ(shdRegularFileInfo(f, &first), 1);
  KeptFile *k = parsKeepFile("other.htm", f);
  std::fclose(f);
  ASSERT_NE(k, nullptr);
  // Another file under the same name.
  ASSERT_EQ(std::rename("other.htm", "moved.htm"), 0);
  write("other.htm");
  f = shdOpenRead("other.htm");
  ASSERT_NE(f, nullptr);
  ShdFileInfo second;
  ASSERT_EQ(shdRegularFileInfo(f, &second), 1);
  std::fclose(f);
  ASSERT_NE(second.file, first.file);
  EXPECT_EQ(parsFindKept("other.htm", &second), nullptr);
  EXPECT_EQ(parsFindKept("other.htm", &first), k);
  // The same file by another name is another row.
  EXPECT_EQ(parsFindKept("moved.htm", &first), nullptr);
}

TEST_F(KeepTest, PipesAndDevicesAreNeverKept) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  // Open for writing too, so that opening it to read does not wait.
  std::FILE *writer = std::fopen("pipe", "r+b");
  ASSERT_NE(writer, nullptr);
  std::fputs("piped", writer);
  std::fflush(writer);
  std::FILE *f = shdOpenRead("pipe");
  ASSERT_NE(f, nullptr);
  std::fclose(writer);
  EXPECT_EQ(parsKeepFile("pipe", f), nullptr);
  EXPECT_EQ(rest(f), "piped");
  std::fclose(f);

  f = shdOpenRead("/dev/null");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(parsKeepFile("/dev/null", f), nullptr);
  std::fclose(f);
}

} // namespace
