// The command runner where Windows process creation is not available: the
// command line is split into arguments as the Windows C runtime splits a
// program's command line, and the first argument is started from PATH,
// without a command interpreter. A program whose output is read writes it
// to a pipe.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exec/exec.h"
#include "shd/shd.h"

extern char **environ;

int execSplitCommandLine(const char *line, char *out, char **argv) {
  int count = 0;
  const char *p = line;
  // The program name is taken first, by a rule of its own: double quotes only
  // switch blanks on and off, and a backslash is a plain character. A blank at
  // the very start gives an empty name.
  argv[count++] = out;
  int quoted = 0;
  for (; *p != 0 && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      *out++ = *p;
  }
  *out++ = 0;

  for (;;) {
    while (*p == ' ' || *p == '\t')
      ++p;
    if (*p == 0) break;
    argv[count++] = out;
    quoted = 0;
    for (;;) {
      std::size_t n = 0;
      while (p[n] == '\\')
        ++n;
      p += n;
      int literal = 1; // the byte at p is copied
      if (*p == '"') {
        // 2n backslashes give n and the quote is special; 2n+1 give n and a
        // literal quote.
        if (n % 2 == 0) {
          if (quoted && p[1] == '"')
            ++p; // "" inside quotes: one literal quote, still quoted
          else {
            literal = 0;
            quoted = !quoted;
          }
        }
        n /= 2;
      }
      for (; n > 0; --n)
        *out++ = '\\';
      if (*p == 0 || (!quoted && (*p == ' ' || *p == '\t'))) break;
      if (literal) *out++ = *p;
      ++p;
    }
    *out++ = 0;
  }
  argv[count] = nullptr;
  return count;
}

// The arguments of the command line "program arguments", split for the
// system: 1 with `*text` and `*argv` made (the caller frees both), 0 after
// error 1, reported with `label`.
static int stArguments(const char *label, const char *program, const char *arguments, char **text,
                       char ***argv) {
  std::size_t a = std::strlen(program), b = std::strlen(arguments);
  char *line = static_cast<char *>(std::malloc(a + b + 2));
  // Each argument takes at least one byte of the line and one separator, so
  // the line's length bounds both the text and the count of the arguments.
  *text = static_cast<char *>(std::malloc(2 * (a + b + 2)));
  *argv = static_cast<char **>(std::malloc(((a + b + 2) / 2 + 2) * sizeof(char *)));
  if (!line || !*text || !*argv) {
    std::free(line);
    std::free(*text);
    std::free(*argv);
    shdReport(shdErrNoMemory, label);
    return 0;
  }
  std::memcpy(line, program, a);
  line[a] = ' ';
  std::memcpy(line + a + 1, arguments, b + 1);
  execSplitCommandLine(line, *text, *argv);
  std::free(line);
  return 1;
}

static void stWait(pid_t pid, int *status) {
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {}
}

int execRunCommand(const char *program, const char *arguments) {
  char *text;
  char **argv;
  if (!stArguments("execRunCommand", program, arguments, &text, &argv)) return 0;
  int started = 0;
  pid_t pid;
  if (argv[0][0] != 0) {
    // The program's own output must come after everything printed so far.
    std::fflush(stdout);
    started = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) == 0;
  }
  std::free(text);
  std::free(argv);
  if (!started) return 0;
  int status;
  stWait(pid, &status);
  return 1;
}

// A descriptor of the pipe above the three standard ones, which the child's
// set-up overwrites (they may be free, when this program was started with
// them closed); -1 when none is left.
static int stAboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

int execStartCapture(const char *program, const char *arguments, ExecChild *child) {
  char *text;
  char **argv;
  if (!stArguments("execStartCapture", program, arguments, &text, &argv)) return 0;
  int ends[2] = {-1, -1};
  int started = 0;
  pid_t pid;
  if (argv[0][0] != 0 && pipe2(ends, O_CLOEXEC) == 0) {
    ends[0] = stAboveStandard(ends[0]);
    ends[1] = stAboveStandard(ends[1]);
    posix_spawn_file_actions_t actions;
    // Both ends are close-on-exec: the child keeps only its copy of the
    // writing end, as its standard output.
    if (ends[0] >= 0 && ends[1] >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
      if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_adddup2(&actions, ends[1], 1) == 0) {
        // Its standard error is this program's: what was printed so far
        // comes first.
        std::fflush(stdout);
        started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
      }
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  std::free(text);
  std::free(argv);
  if (ends[1] >= 0) close(ends[1]);
  if (!started) {
    if (ends[0] >= 0) close(ends[0]);
    return 0;
  }
  child->process = pid;
  child->output = ends[0];
  return 1;
}

int execReadCapture(ExecChild *child, unsigned char *bytes, std::size_t room, std::size_t *got) {
  ssize_t n;
  while ((n = read(static_cast<int>(child->output), bytes, room)) < 0 && errno == EINTR) {}
  *got = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n >= 0;
}

int execEndCapture(ExecChild *child, int stop, ExecEnd *end) {
  close(static_cast<int>(child->output));
  auto pid = static_cast<pid_t>(child->process);
  if (stop) kill(pid, SIGKILL);
  int status = 0;
  stWait(pid, &status);
  end->status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return stop || (end->signal == 0 && end->status == 0);
}
