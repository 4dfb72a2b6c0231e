// Replayed texts against the scanner: random sources that define, change and
// translate short texts again and again are translated twice, each time in a
// child process of its own (so that no state of one run reaches the other),
// once with replays and once without, and must leave the same output file,
// the same messages and the same result.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/settings.h"
#include "out/out.h"
#include "pars/pars.h"
#include "pars/pars_internal.h"
#include "vars/vars.h"

namespace {

// Pieces of the texts translated: mostly text and "value" tags, which may be
// replayed, and now and then anything that may not be, or that fails.
const char *const textPieces[] = {"x", "yz", " ", "\n", "<b>", "<", "<#value A>", "<#value B>"};
const char *const rarePieces[] = {"<#value U>",
                                  "<#value  A>",
                                  "<#value A >",
                                  "<#* \"c\">",
                                  "<#define A \"q\">",
                                  "<#translate T1>",
                                  "<#ifdef A>",
                                  "<#else>",
                                  "<#endif>",
                                  "<#value A",
                                  ">",
                                  "\t",
                                  "<#"};

// Pieces of the source around the texts.
const char *const sourcePieces[] = {"<#translate T0>",
                                    "<#translate T1>",
                                    "<#translate T2>",
                                    "<#translate T0>",
                                    "<#translate T1>",
                                    "<#translate T2>",
                                    "t",
                                    "\n",
                                    " ",
                                    "<p>",
                                    "#* \"d\">"};
const char *const rareSourcePieces[] = {"<#define A \"a\">", "<#define A \"longer a\">",
                                        "<#define B \"b\">", "<#undef A>",
                                        "<#ifdef A>",        "<#else>",
                                        "<#endif>"};

template <std::size_t n, std::size_t m>
const char *stPiece(std::mt19937 &rng, const char *const (&common)[n], const char *const (&rare)[m],
                    unsigned odds) {
  return rng() % odds == 0 ? rare[rng() % m] : common[rng() % n];
}

std::string stRandomText(std::mt19937 &rng) {
  std::string text;
  int pieces = static_cast<int>(rng() % 8);
  for (int i = 0; i < pieces; ++i)
    text += stPiece(rng, textPieces, rarePieces, 16);
  return text;
}

std::string stRandomSource(std::mt19937 &rng) {
  std::string source = "<#define A \"a\"><#define B \"b\">";
  for (int t = 0; t < 3; ++t)
    source += "<#define T" + std::to_string(t) + " {" + stRandomText(rng) + "}>";
  int pieces = 20 + static_cast<int>(rng() % 80);
  for (int i = 0; i < pieces; ++i) {
    if (rng() % 16 == 0)
      source += "<#define T" + std::to_string(rng() % 3) + " {" + stRandomText(rng) + "}>";
    else
      source += stPiece(rng, sourcePieces, rareSourcePieces, 40);
  }
  return source;
}

std::string stRead(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct RunResult {
  int status;
  std::string output, messages;
  long replays;
};

// Translates in.htm into `tag`.htm in a child process, with its messages in
// `tag`.txt and its count of replays in `tag`.count.
RunResult stRunChild(const std::string &tag, int replays, int maxOut, int noClean) {
  // Nothing of the round before may pass for this run's.
  for (const char *kind : {".htm", ".txt", ".count"})
    std::filesystem::remove(tag + kind);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::string out = tag + ".htm", messages = tag + ".txt";
    if (!std::freopen(messages.c_str(), "wb", stdout)) _exit(99);
    RunSettings.inputName = "in.htm";
    RunSettings.outputName = out.c_str();
    RunSettings.maxOut = maxOut;
    RunSettings.noClean = noClean;
    parsReplays = replays;
    int ok = varsInitialization() && parsInitialization() && outInitialization() && parsTranslate();
    varsDeinitialization();
    parsDeinitialization();
    outDeinitialization();
    std::fflush(stdout);
    std::FILE *count = std::fopen((tag + ".count").c_str(), "wb");
    if (!count) _exit(99);
    std::fprintf(count, "%ld", parsReplaysRun);
    std::fclose(count);
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "", "", 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, stRead(tag + ".htm"), stRead(tag + ".txt"),
          std::stol("0" + stRead(tag + ".count"))};
}

class ReplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = RunSettings;
    char pattern[] = "/tmp/vorlane-replay-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    RunSettings = saved;
  }
  RunSettingsRecord saved;
  std::string dir;
  std::filesystem::path old;
};

TEST_F(ReplayTest, RandomSourcesGiveWhatTheScannerGives) {
  std::mt19937 rng(20261219);
  long replays = 0;
  int failed = 0;
  for (int round = 0; round < 400; ++round) {
    std::string source = stRandomSource(rng);
    {
      std::ofstream in("in.htm", std::ios::binary);
      in << source;
    }
    // A limit of a few hundred bytes in a third of the rounds, which the
    // output often reaches inside a replayed text.
    int maxOut = round % 3 == 0 ? 64 + static_cast<int>(rng() % 256) : 1 << 20;
    int noClean = round % 2;
    RunResult scanned = stRunChild("scanned", 0, maxOut, noClean);
    RunResult replayed = stRunChild("replayed", 1, maxOut, noClean);
    ASSERT_GE(scanned.status, 0) << source;
    EXPECT_EQ(scanned.replays, 0);
    EXPECT_EQ(replayed.status, scanned.status) << source;
    EXPECT_EQ(replayed.output, scanned.output) << source;
    EXPECT_EQ(replayed.messages, scanned.messages) << source;
    replays += replayed.replays;
    failed += scanned.status != 0;
  }
  // The sources must reach replays, and runs that fail as well as runs
  // that succeed.
  EXPECT_GT(replays, 1500);
  EXPECT_GT(failed, 40);
  EXPECT_LT(failed, 360);
}

} // namespace
