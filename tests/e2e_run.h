// Running the program under test: a temporary folder and a child process.
#pragma once

#include <string>
#include <vector>

namespace runner {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  const std::string &error() const { return error_; } // non-empty: it could not be made
  void keep() { keep_ = true; }                       // leave it on disk

private:
  std::string path_;
  std::string error_;
  bool keep_ = false;
};

struct RunResult {
  std::string startError; // non-empty: the program could not be started
  bool timedOut = false;
  bool exited = false; // ended by exit, with exitCode
  int exitCode = -1;
  int signal = 0;  // not 0: ended by this signal; both unset: killed at the time-out
  std::string out; // standard output
  std::string err; // standard error
};

// Runs argv[0] (looked up in PATH when it has no '/') with cwd as working
// folder and stdin from /dev/null, or from a pipe that is given the bytes of
// `input` and then closed. The child gets its own process group, which
// is killed when timeoutSeconds pass before the child ends and closes its pipes.
// With terminal set, standard output is a pseudo-terminal in raw mode (bytes
// pass unchanged, no CR is added before a line feed) instead of a pipe. The
// standard descriptors in closedFds (0, 1 or 2) are closed in the child. With
// memoryMegabytes not 0 the child's address space is limited to that many MB.
RunResult runProgram(const std::vector<std::string> &argv, const std::string &cwd,
                     int timeoutSeconds, bool terminal = false,
                     const std::vector<int> &closedFds = {}, const std::string *input = nullptr,
                     int memoryMegabytes = 0);

} // namespace runner
