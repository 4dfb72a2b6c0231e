// The POSIX command runner: splitting a command line into arguments, and
// starting a program and waiting for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "exec/exec.h"

namespace {

struct SplitCase {
  const char *line;
  std::vector<std::string> words;
};

// Raw strings show every backslash and quote as the line holds it.
const SplitCase splitCases[] = {
    {"", {}},
    {" \t  ", {}},
    {"a b\tc", {"a", "b", "c"}},
    {"  a \t\t b  ", {"a", "b"}},
    {R"("a  b" c)", {"a  b", "c"}},
    {"\"a\tb\"", {"a\tb"}},
    {R"(a"b c"d e)", {"ab cd", "e"}},
    {R"("a b"c d)", {"a bc", "d"}},
    {R"("")", {""}},
    {R"(a "" b)", {"a", "", "b"}},
    {R"(a"" b)", {"a", "b"}},
    {R"("open to the end )", {"open to the end "}},
    // 2n backslashes before a quote: n backslashes, and the quote delimits.
    {R"(a\\"b c")", {R"(a\b c)"}},
    {R"(a\\\\"b c" d)", {R"(a\\b c)", "d"}},
    {R"("x\\" y)", {R"(x\)", "y"}},
    // 2n+1 backslashes before a quote: n backslashes and a literal quote.
    {R"(a\"b c)", {R"(a"b)", "c"}},
    {R"(a\\\"b c)", {R"(a\"b)", "c"}},
    {R"("a \" b" c)", {R"(a " b)", "c"}},
    {R"(\")", {R"(")"}},
    // Backslashes not before a quote are literal.
    {R"(a\b\\c d\\)", {R"(a\b\\c)", R"(d\\)"}},
    {R"(\\server\share "C:\dir\\")", {R"(\\server\share)", R"(C:\dir\)"}},
};

void PrintTo(const SplitCase &c, std::ostream *os) {
  *os << "[" << c.line << "]";
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheWordsOfTheLine) {
  const SplitCase &c = GetParam();
  std::size_t len = std::strlen(c.line);
  // Exactly the room the function asks for, so that an overrun shows under
  // the sanitizers.
  std::vector<char> out(len + c.words.size() + 1);
  static char unset;
  std::vector<char *> argv(len / 2 + 2, &unset);
  int count = execSplitCommandLine(c.line, out.data(), argv.data());
  ASSERT_EQ(count, static_cast<int>(c.words.size())) << "line [" << c.line << "]";
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(argv[i], c.words[i]) << "word " << i << " of [" << c.line << "]";
  EXPECT_EQ(argv[count], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitTest, ::testing::ValuesIn(splitCases));

// Catches everything written to file descriptor 1, by this process and by
// the programs it starts, while it lives.
class StdoutCapture {
public:
  StdoutCapture() {
    std::fflush(stdout);
    std::FILE *f = std::tmpfile();
    if (!f) return;
    file = f;
    saved = dup(1);
    dup2(fileno(file), 1);
  }
  ~StdoutCapture() { finish(); }

  // Restores the standard output and returns what was written meanwhile.
  std::string finish() {
    if (!file) return text;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
      text += static_cast<char>(c);
    std::fclose(file);
    file = nullptr;
    return text;
  }
  bool ok() const { return file != nullptr; }

private:
  std::FILE *file = nullptr;
  int saved = -1;
  std::string text;
};

struct StartCase {
  const char *program;
  const char *arguments;
  int result;
};

void PrintTo(const StartCase &c, std::ostream *os) {
  *os << "[" << c.program << "] [" << c.arguments << "]";
}

class RunTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(RunTest, GivesOneExactlyWhenTheProgramStarted) {
  const StartCase &c = GetParam();
  StdoutCapture capture;
  ASSERT_TRUE(capture.ok());
  int result = execRunCommand(c.program, c.arguments);
  EXPECT_EQ(capture.finish(), "") << "the runner itself prints nothing";
  EXPECT_EQ(result, c.result) << "[" << c.program << "] [" << c.arguments << "]";
}

// The exit code does not count: a program that ran and failed was started.
INSTANTIATE_TEST_SUITE_P(Programs, RunTest,
                         ::testing::Values(StartCase{"true", "", 1}, StartCase{"false", "", 1},
                                           StartCase{"sh", "-c \"exit 7\"", 1},
                                           StartCase{"no-such-program-vorlane", "", 0},
                                           StartCase{"/nonexistent-dir/true", "x", 0},
                                           StartCase{"", "", 0}, StartCase{"", " \t ", 0}));

// mkstemp makes the file without any execute permission.
TEST(ExecRunTest, AFileThatIsNotExecutableIsNotStarted) {
  char name[] = "/tmp/vorlane-exec-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "true\n", 5), 5);
  close(fd);
  EXPECT_EQ(execRunCommand(name, ""), 0);
  std::remove(name);
}

TEST(ExecRunTest, TheProgramGetsTheSplitArgumentsAndWritesAfterEarlierOutput) {
  StdoutCapture capture;
  ASSERT_TRUE(capture.ok());
  std::fputs("before|", stdout);
  int result = execRunCommand("printf", R"("[%s]" "a  b" c\"d "" $(x);y)");
  std::fputs("|after", stdout);
  EXPECT_EQ(capture.finish(), R"(before|[a  b][c"d][][$(x);y]|after)");
  EXPECT_EQ(result, 1);
}

TEST(ExecRunTest, WaitsForTheProgramToEnd) {
  char name[] = "/tmp/vorlane-exec-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string arguments = "-c \"sleep 1; printf done > " + std::string(name) + "\"";
  ASSERT_EQ(execRunCommand("sh", arguments.c_str()), 1);
  std::FILE *f = std::fopen(name, "rb");
  ASSERT_NE(f, nullptr);
  char text[8] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::remove(name);
  EXPECT_EQ(std::string(text, n), "done");
}

} // namespace
