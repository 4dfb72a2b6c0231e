// Temporary folders and child processes for the end-to-end runner (POSIX).
#include "e2e_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace runner {

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorlane-e2e-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()))
    path_ = buf.data();
  else
    error_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
}

TempDir::~TempDir() {
  if (path_.empty() || keep_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

static bool makePipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

static void closeFd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pseudo-terminal: fds[0] the side read here, fds[1] the side the child
// writes to. Once every copy of fds[1] is closed, reading fds[0] gives what is
// left and then fails with EIO, which ends the reading as end of file would.
static bool makeTerminal(int fds[2], std::string &error) {
  fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
  const char *name = nullptr;
  if (fds[0] < 0 || grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0 || !(name = ptsname(fds[0]))) {
    error = std::string("pseudo-terminal: ") + std::strerror(errno);
    closeFd(fds[0]);
    return false;
  }
  fds[1] = open(name, O_RDWR | O_NOCTTY);
  termios mode;
  if (fds[1] < 0 || tcgetattr(fds[1], &mode) != 0) {
    error = std::string("pseudo-terminal ") + name + ": " + std::strerror(errno);
    closeFd(fds[0]);
    closeFd(fds[1]);
    return false;
  }
  cfmakeraw(&mode);
  tcsetattr(fds[1], TCSANOW, &mode);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// In the child after fork: only async-signal-safe calls. On failure the errno
// goes to the parent through failFd, which exec closes on success.
[[noreturn]] static void startChild(char *const argv[], const char *cwd, int inFd, int outFd,
                                    int errFd, int failFd, const bool closed[3],
                                    int memoryMegabytes) {
  setpgid(0, 0);
  if (memoryMegabytes > 0) {
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memoryMegabytes) << 20;
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      int e = errno;
      ssize_t ignored = write(failFd, &e, sizeof e);
      (void)ignored;
      _exit(127);
    }
  }
  int in = inFd >= 0 ? inFd : open("/dev/null", O_RDONLY);
  if (in >= 0 && dup2(in, 0) >= 0 && dup2(outFd, 1) >= 0 && dup2(errFd, 2) >= 0 &&
      chdir(cwd) == 0) {
    if (in > 2) close(in);
    for (int fd = 0; fd < 3; ++fd)
      if (closed[fd]) close(fd);
    execvp(argv[0], argv);
  }
  int e = errno;
  ssize_t ignored = write(failFd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

// Appends what fd has to out; closes fd at end of file or on an error.
static void drain(int &fd, std::string &out) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0)
    out.append(buf, static_cast<size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    closeFd(fd);
}

// Writes to fd what it takes of input from `written` on; closes fd when all is
// written or the reader is gone.
static void feed(int &fd, const std::string &input, size_t &written) {
  ssize_t n = write(fd, input.data() + written, std::min<size_t>(input.size() - written, 65536));
  if (n > 0) written += static_cast<size_t>(n);
  if (written == input.size() || (n < 0 && errno != EINTR && errno != EAGAIN)) closeFd(fd);
}

RunResult runProgram(const std::vector<std::string> &argv, const std::string &cwd,
                     int timeoutSeconds, bool terminal, const std::vector<int> &closedFds,
                     const std::string *input, int memoryMegabytes) {
  RunResult r;
  bool closed[3] = {false, false, false};
  for (int fd : closedFds)
    if (fd >= 0 && fd < 3) closed[fd] = true;
  std::vector<char *> cargv;
  for (const std::string &a : argv)
    cargv.push_back(const_cast<char *>(a.c_str()));
  cargv.push_back(nullptr);

  int outP[2] = {-1, -1}, errP[2] = {-1, -1}, failP[2] = {-1, -1};
  if (terminal ? !makeTerminal(outP, r.startError) : !makePipe(outP)) {
    if (!terminal) r.startError = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  int inP[2] = {-1, -1};
  if (!makePipe(errP) || !makePipe(failP) || (input && !makePipe(inP))) {
    r.startError = std::string("pipe: ") + std::strerror(errno);
    for (int *fd : {&outP[0], &outP[1], &errP[0], &errP[1], &failP[0], &failP[1], &inP[0]})
      closeFd(*fd);
    return r;
  }
  // A program that ends before it read all its input must not end the runner.
  if (input) signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0)
    startChild(cargv.data(), cwd.c_str(), inP[0], outP[1], errP[1], failP[1], closed,
               memoryMegabytes);
  closeFd(inP[0]);
  closeFd(outP[1]);
  closeFd(errP[1]);
  closeFd(failP[1]);
  if (pid < 0) {
    r.startError = std::string("fork: ") + std::strerror(errno);
    closeFd(outP[0]);
    closeFd(errP[0]);
    closeFd(failP[0]);
    closeFd(inP[1]);
    return r;
  }
  setpgid(pid, pid); // also here, so that a kill cannot come before the child's own call

  int childErrno = 0;
  ssize_t got;
  do
    got = read(failP[0], &childErrno, sizeof childErrno);
  while (got < 0 && errno == EINTR);
  closeFd(failP[0]);
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    r.startError = "cannot start " + argv[0] + ": " + std::strerror(childErrno);
    waitpid(pid, nullptr, 0);
    closeFd(outP[0]);
    closeFd(errP[0]);
    closeFd(inP[1]);
    return r;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  int outFd = outP[0], errFd = errP[0], inFd = inP[1], status = 0;
  size_t written = 0;
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (inFd >= 0 && input->empty()) closeFd(inFd);
  bool reaped = false, killed = false;
  while (!reaped || outFd >= 0 || errFd >= 0) {
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // Stragglers may hold the pipes after the child ended, so kill the group.
      kill(-pid, SIGKILL);
      killed = !reaped;
      if (killed) waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // Until the child is reaped, wake up now and then to look for its end.
    int wait = static_cast<int>(reaped ? std::min(left, 1000LL) : std::min(left, 20LL));
    if (poll(fds, n, wait) > 0) {
      for (nfds_t k = 0; k < n; ++k) {
        if (!fds[k].revents) continue;
        if (fds[k].fd == inFd)
          feed(inFd, *input, written);
        else if (fds[k].fd == outFd)
          drain(outFd, r.out);
        else
          drain(errFd, r.err);
      }
    }
    if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    if (reaped) closeFd(inFd);
  }
  closeFd(outFd);
  closeFd(errFd);
  closeFd(inFd);
  if (killed) return r; // neither exit nor signal: the child did not end on its own
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

} // namespace runner
