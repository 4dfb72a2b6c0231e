// End-to-end runner: every case of cases/*.txt runs the real program in a fresh
// folder and compares exit status, standard output and the files it leaves.
#include "e2e_case.h"
#include "e2e_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef E2E_SANITIZED
#define E2E_SANITIZED 0
#endif

#if !defined(E2E_VORLANE_PATH) || !defined(E2E_CASES_DIR)
#error "E2E_VORLANE_PATH and E2E_CASES_DIR must be defined by the build"
#endif

namespace fs = std::filesystem;

namespace runner {
// Shown by --gtest_list_tests beside each case.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.where;
}
} // namespace runner

namespace {

using runner::Case;

const std::vector<Case> &allCases() {
  static const std::vector<Case> cases = runner::loadCaseDir(E2E_CASES_DIR);
  return cases;
}

// VORLANE_E2E_WRAPPER, split on blanks and tabs: words put before the program.
std::vector<std::string> wrapperWords() {
  std::vector<std::string> words;
  const char *env = std::getenv("VORLANE_E2E_WRAPPER");
  std::istringstream in(env ? env : "");
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

bool writeFile(const fs::path &path, const std::string &bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The bytes of a regular file; nothing when there is none at path.
std::optional<std::string> readFile(const fs::path &path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string block(const std::string &bytes, bool cp866) {
  if (bytes.empty()) return "    (empty)\n";
  // Large files are only told apart by the bytes near the first difference.
  if (bytes.size() > 65536) return "    (" + std::to_string(bytes.size()) + " bytes, not shown)\n";
  std::string shown = runner::renderBytes(bytes, cp866), out = "    ";
  for (size_t i = 0; i < shown.size(); ++i) {
    out += shown[i];
    if (shown[i] == '\n' && i + 1 < shown.size()) out += "    ";
  }
  return out + (shown.back() == '\n' ? "" : "\n");
}

// Both sides readably, and the raw bytes around the first difference.
std::string describe(const std::string &what, const std::string &expected,
                     const std::string &actual, bool cp866) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    ++at;
  auto hexAround = [at](const std::string &s) {
    std::string h;
    for (size_t i = at < 8 ? 0 : at - 8; i < s.size() && i < at + 8; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, i == at ? "[%02X]" : " %02X", static_cast<unsigned char>(s[i]));
      h += b;
    }
    return h.empty() ? " (none)" : h;
  };
  std::ostringstream os;
  os << what << " differs at byte " << at << "\n  expected (" << expected.size() << " bytes):\n"
     << block(expected, cp866) << "  actual (" << actual.size() << " bytes):\n"
     << block(actual, cp866) << "  expected bytes near it:" << hexAround(expected)
     << "\n  actual bytes near it:  " << hexAround(actual) << "\n";
  return os.str();
}

std::string statusText(const runner::RunResult &r) {
  if (r.exited) return "exit status " + std::to_string(r.exitCode);
  return "killed by signal " + std::to_string(r.signal);
}

std::string commandText(const std::vector<std::string> &argv) {
  std::string text;
  for (const std::string &a : argv) {
    std::string shown = runner::renderBytes(a, false);
    bool quote = shown.empty() || shown.find_first_of(" \"'") != std::string::npos;
    if (!text.empty()) text += ' ';
    if (quote) text += '"';
    text += shown;
    if (quote) text += '"';
  }
  return text;
}

class e2e : public testing::TestWithParam<Case> {};

// Failures recorded so far in the running test.
int failureCount() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// One run of the case in a fresh folder, with standard output to a pipe, or to
// a terminal when `terminal` is set.
void runCase(const Case &c, bool terminal) {
  runner::TempDir dir;
  ASSERT_TRUE(dir.error().empty()) << dir.error();
  if (std::getenv("VORLANE_E2E_KEEP")) {
    dir.keep();
    std::printf("case folder kept: %s\n", dir.path().c_str());
  }
  const fs::path root = dir.path();
  // \D: the folder as the program's current folder names it, links resolved.
  std::error_code resolved;
  const std::string folder = fs::canonical(root, resolved).string();
  ASSERT_FALSE(resolved) << "cannot resolve the case folder: " << resolved.message();
  auto here = [&](const std::string &bytes) { return runner::withCaseFolder(bytes, folder); };
  for (const std::string &d : c.dirs) {
    std::error_code ec;
    fs::create_directories(root / d, ec);
    ASSERT_FALSE(ec) << "cannot make folder " << d << ": " << ec.message();
  }
  for (const auto &f : c.files)
    ASSERT_TRUE(writeFile(root / f.name, here(f.bytes))) << f.name;
  for (const auto &l : c.links) {
    std::error_code ec;
    fs::create_directories((root / l.name).parent_path(), ec);
    ASSERT_EQ(symlink(here(l.bytes).c_str(), (root / l.name).c_str()), 0) << "link " << l.name;
  }
  for (const std::string &p : c.fifos)
    ASSERT_EQ(mkfifo((root / p).c_str(), 0600), 0) << "named pipe " << p;

  std::vector<std::string> wrapper = wrapperWords(), argv = wrapper;
  argv.push_back(E2E_VORLANE_PATH);
  for (const std::string &a : c.args)
    argv.push_back(here(a));
  const std::optional<std::string> input =
      c.input ? std::optional<std::string>(here(*c.input)) : std::nullopt;
  runner::RunResult r =
      runner::runProgram(argv, dir.path(), c.timeoutSeconds, terminal, c.closedFds,
                         input ? &*input : nullptr, c.memoryMegabytes);

  // Told once, after the failures of this run, so that each failure stays short.
  struct Context {
    std::string text;
    int failuresBefore = failureCount();
    ~Context() {
      if (failureCount() > failuresBefore) std::printf("%s", text.c_str());
    }
  } context{"case " + c.where + " \"" + c.title + "\"\ncommand: " + commandText(argv) +
            (terminal ? "\nstandard output: a terminal" : "") + "\nstandard error:\n" + r.err +
            (r.err.empty() || r.err.back() == '\n' ? "" : "\n")};
  ASSERT_TRUE(r.startError.empty()) << r.startError;
  ASSERT_FALSE(r.timedOut) << (r.exited || r.signal ? "the program ended, but a process it started"
                                                      " still held its output open after "
                                                    : "killed after the time-out of ")
                           << c.timeoutSeconds << " s; standard output so far:\n"
                           << block(r.out, !terminal);
  if (!wrapper.empty() && r.exited && r.exitCode == 99)
    ADD_FAILURE() << "the wrapper " << wrapper[0] << " reported errors (exit status 99)";
  else
    EXPECT_EQ("exit status " + std::to_string(c.status), statusText(r));
  // A terminal reads the program's texts as UTF-8, as the case file holds them;
  // a pipe gets them in CP866.
  const std::string expected = here(terminal ? c.stdoutText : c.stdoutBytes);
  EXPECT_TRUE(r.out == expected) << describe(
      terminal ? "standard output on a terminal" : "standard output", expected, r.out, !terminal);

  // A wrapper reports on standard error only when it fails the case itself.
  const std::string expectedErr = here(c.stderrBytes);
  EXPECT_TRUE(r.err == expectedErr) << describe("standard error", expectedErr, r.err, false);

  std::optional<std::string> out = readFile(root / "out.htm");
  if (c.output) {
    ASSERT_TRUE(out.has_value()) << "out.htm was not written";
    const std::string want = here(*c.output);
    EXPECT_TRUE(*out == want) << describe("out.htm", want, *out, false);
  } else {
    EXPECT_FALSE(out.has_value()) << "out.htm must not exist, but holds:\n"
                                  << block(out.value_or(""), false);
  }
  for (const auto &f : c.expects) {
    std::optional<std::string> got = readFile(root / f.name);
    if (!got)
      ADD_FAILURE() << f.name << " does not exist after the run";
    else
      EXPECT_TRUE(*got == here(f.bytes)) << describe(f.name, here(f.bytes), *got, false);
  }
  for (const std::string &name : c.absents) {
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / name, ec)))
        << name << " exists after the run";
  }
}

TEST_P(e2e, run) {
  const Case &c = GetParam();
  ASSERT_TRUE(c.loadError.empty()) << "malformed case file: " << c.loadError;
  ASSERT_TRUE(c.outputChecked) << c.where << ": the case must say 'output' or 'no output'";
  // A sanitizer or valgrind needs far more address space than the program.
  if (c.memoryMegabytes && (E2E_SANITIZED || !wrapperWords().empty()))
    GTEST_SKIP() << "an address-space limit does not suit a sanitizer or a wrapper";
  runCase(c, false);
  if (c.terminal) {
    SCOPED_TRACE("the same case with standard output on a terminal");
    runCase(c, true);
  }
}

INSTANTIATE_TEST_SUITE_P(, e2e, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case> &info) {
                           return info.param.testName;
                         });

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  // ctest runs each case by name; a name that no longer exists means the case
  // files changed after e2e_test was built, and must not pass unnoticed.
  if (!GTEST_FLAG_GET(list_tests) && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matched: rebuild e2e_test after changing the case files\n");
    return 1;
  }
  return result;
}
