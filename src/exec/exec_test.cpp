// The POSIX command runner: splitting a command line into arguments, and
// starting a program and waiting for it.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    // The program name: quotes group and are dropped, a backslash is plain.
    {"", {""}},
    {" \t  ", {""}},
    {" a b", {"", "a", "b"}},
    {"a b\tc", {"a", "b", "c"}},
    {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
    {R"(C:\dir\"x y" z)", {R"(C:\dir\x y)", "z"}},
    {R"(a\\"b c" d)", {R"(a\\b c)", "d"}},
    {R"(a"b c"d e)", {"ab cd", "e"}},
    {R"("a""b" c)", {"ab", "c"}},
    {R"("" x)", {"", "x"}},
    {R"("open to the end)", {"open to the end"}},
    // The arguments after it.
    {"p  a \t\t b  ", {"p", "a", "b"}},
    {R"(p "a  b" c)", {"p", "a  b", "c"}},
    {"p \"a\tb\"", {"p", "a\tb"}},
    {R"(p a"b c"d e)", {"p", "ab cd", "e"}},
    {R"(p "a b"c d)", {"p", "a bc", "d"}},
    {R"(p "")", {"p", ""}},
    {R"(p a "" b)", {"p", "a", "", "b"}},
    {R"(p a"" b)", {"p", "a", "b"}},
    {R"(p "open to the end )", {"p", "open to the end "}},
    // "" inside quotes is one literal quote, and the quotes go on.
    {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
    {R"(p "a""" b)", {"p", R"(a")", "b"}},
    {R"(p """ x)", {"p", R"(" x)"}},
    {R"(p """")", {"p", R"(")"}},
    {R"(p "a\\"" b)", {"p", R"(a\" b)"}},
    // 2n backslashes before a quote: n backslashes, and the quote delimits.
    {R"(p a\\"b c")", {"p", R"(a\b c)"}},
    {R"(p a\\\\"b c" d)", {"p", R"(a\\b c)", "d"}},
    {R"(p "x\\" y)", {"p", R"(x\)", "y"}},
    // 2n+1 backslashes before a quote: n backslashes and a literal quote.
    {R"(p a\"b c)", {"p", R"(a"b)", "c"}},
    {R"(p a\\\"b c)", {"p", R"(a\"b)", "c"}},
    {R"(p "a \" b" c)", {"p", R"(a " b)", "c"}},
    {R"(p \")", {"p", R"(")"}},
    // Backslashes not before a quote are literal.
    {R"(p a\b\\c d\\)", {"p", R"(a\b\\c)", R"(d\\)"}},
    {R"(p \\server\share "C:\dir\\")", {"p", R"(\\server\share)", R"(C:\dir\)"}},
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

struct CaptureCase {
  const char *program;
  const char *arguments;
  std::string output; // every byte it writes
  int result;         // of execEndCapture
  int status;
  int signal;
};

void PrintTo(const CaptureCase &c, std::ostream *os) {
  *os << "[" << c.program << "] [" << c.arguments << "]";
}

// Reads the program's output to its end in pieces of `room` bytes.
std::string stReadAll(ExecChild *child, std::size_t room) {
  std::string bytes;
  unsigned char buffer[64];
  std::size_t got;
  while (execReadCapture(child, buffer, room, &got) && got > 0)
    bytes.append(reinterpret_cast<const char *>(buffer), got);
  return bytes;
}

class CaptureTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureTest, GivesTheBytesWrittenAndHowTheProgramEnded) {
  const CaptureCase &c = GetParam();
  StdoutCapture capture;
  ASSERT_TRUE(capture.ok());
  ExecChild child;
  ASSERT_EQ(execStartCapture(c.program, c.arguments, &child), 1);
  // Pieces of 7 bytes, so that the reads fall across the program's writes.
  std::string bytes = stReadAll(&child, 7);
  ExecEnd end{-1, -1};
  int result = execEndCapture(&child, 0, &end);
  EXPECT_EQ(capture.finish(), "") << "the output went to the pipe alone";
  EXPECT_EQ(bytes, c.output);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(end.status, c.status);
  EXPECT_EQ(end.signal, c.signal);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Programs, CaptureTest,
    ::testing::Values(
        CaptureCase{"true", "", "", 1, 0, 0},
        // NUL bytes, bytes that are no UTF-8, CR LF: as they were written.
        CaptureCase{"printf", R"(a\0b\377\376\r\n)", "a\0b\377\376\r\n"s, 1, 0, 0},
        CaptureCase{"printf", R"("[%s]" "a  b" c\"d)", R"([a  b][c"d])", 1, 0, 0},
        // Its standard input is the null device.
        CaptureCase{"sh", R"(-c "cat; printf end")", "end", 1, 0, 0},
        CaptureCase{"sh", R"(-c "printf part; exit 3")", "part", 0, 3, 0},
        CaptureCase{"sh", R"(-c "printf part; kill -9 $$")", "part", 0, 0, 9},
        // More than the pipe holds, in many writes.
        CaptureCase{"sh",
                    R"(-c "i=0; while [ $i -lt 20000 ]; do printf 0123456789; i=$((i+1)); done")",
                    [] {
                      std::string s;
                      for (int i = 0; i < 20000; ++i)
                        s += "0123456789";
                      return s;
                    }(),
                    1, 0, 0}));

TEST(ExecCaptureTest, AProgramThatCannotStartIsNotStarted) {
  for (const char *program : {"no-such-program-vorlane", "/nonexistent-dir/true", ""}) {
    ExecChild child;
    EXPECT_EQ(execStartCapture(program, "", &child), 0) << program;
  }
}

// A program stopped while it writes is ended at once and waited for: no
// process is left, not even one waiting to be reaped.
TEST(ExecCaptureTest, AStoppedProgramEndsAtOnceAndIsWaitedFor) {
  auto start = std::chrono::steady_clock::now();
  ExecChild child;
  ASSERT_EQ(execStartCapture("yes", "", &child), 1);
  unsigned char buffer[4096];
  std::size_t got = 0;
  ASSERT_EQ(execReadCapture(&child, buffer, sizeof buffer, &got), 1);
  EXPECT_GT(got, 0u);
  auto pid = static_cast<pid_t>(child.process);
  ExecEnd end{-1, -1};
  EXPECT_EQ(execEndCapture(&child, 1, &end), 1);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The end of the output is not the end of the program, which is waited for.
TEST(ExecCaptureTest, AProgramThatClosesItsOutputEarlyIsWaitedFor) {
  char name[] = "/tmp/vorlane-exec-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string arguments =
      "-c \"printf early; exec >&-; sleep 1; printf late > " + std::string(name) + "\"";
  ExecChild child;
  ASSERT_EQ(execStartCapture("sh", arguments.c_str(), &child), 1);
  EXPECT_EQ(stReadAll(&child, 64), "early");
  ExecEnd end{-1, -1};
  EXPECT_EQ(execEndCapture(&child, 0, &end), 1);
  std::FILE *f = std::fopen(name, "rb");
  ASSERT_NE(f, nullptr);
  char text[8] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::remove(name);
  EXPECT_EQ(std::string(text, n), "late");
}

// Started with its standard descriptors closed, this program still hands
// the child the pipe as its standard output.
TEST(ExecCaptureTest, WorksWhenTheStandardDescriptorsAreFree) {
  int saved[3];
  for (int i = 0; i < 3; ++i)
    saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
  for (int i = 0; i < 3; ++i)
    close(i);
  ExecChild child;
  int started = execStartCapture("printf", "ok", &child);
  std::string bytes = started ? stReadAll(&child, 64) : "";
  ExecEnd end{-1, -1};
  int ended = started ? execEndCapture(&child, 0, &end) : 0;
  for (int i = 0; i < 3; ++i) {
    dup2(saved[i], i);
    close(saved[i]);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(bytes, "ok");
  EXPECT_EQ(ended, 1);
}

} // namespace
