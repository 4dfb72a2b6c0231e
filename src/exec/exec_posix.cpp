// The command runner where Windows process creation is not available: the
// command line is split into arguments as a Windows program would split it,
// and the first argument is started from PATH, without a command
// interpreter.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "exec/exec.h"
#include "shd/shd.h"

extern char **environ;

int execSplitCommandLine(const char *line, char *out, char **argv) {
  int count = 0;
  const char *p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t')
      ++p;
    if (*p == 0) break;
    argv[count++] = out;
    int quoted = 0;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        std::size_t n = 0;
        while (p[n] == '\\')
          ++n;
        if (p[n] == '"') {
          // 2n backslashes give n and the quote delimits; 2n+1 give n and a
          // literal quote.
          for (std::size_t i = 0; i < n / 2; ++i)
            *out++ = '\\';
          p += n;
          if (n % 2 == 1) {
            *out++ = '"';
            ++p;
          }
        } else {
          for (std::size_t i = 0; i < n; ++i)
            *out++ = '\\';
          p += n;
        }
      } else if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        *out++ = *p++;
      }
    }
    *out++ = 0;
  }
  argv[count] = nullptr;
  return count;
}

int execRunCommand(const char *program, const char *arguments) {
  std::size_t a = std::strlen(program), b = std::strlen(arguments);
  char *line = static_cast<char *>(std::malloc(a + b + 2));
  // Each argument takes at least one byte of the line and one separator, so
  // the line's length bounds both the text and the count of the arguments.
  char *text = static_cast<char *>(std::malloc(2 * (a + b + 2)));
  char **argv = static_cast<char **>(std::malloc(((a + b + 2) / 2 + 2) * sizeof(char *)));
  if (!line || !text || !argv) {
    std::free(line);
    std::free(text);
    std::free(argv);
    shdReport(shdErrNoMemory, "execRunCommand");
    return 0;
  }
  std::memcpy(line, program, a);
  line[a] = ' ';
  std::memcpy(line + a + 1, arguments, b + 1);
  int count = execSplitCommandLine(line, text, argv);
  std::free(line);

  int started = 0;
  pid_t pid;
  if (count > 0) {
    // The program's own output must come after everything printed so far.
    std::fflush(stdout);
    started = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) == 0;
  }
  std::free(text);
  std::free(argv);
  if (!started) return 0;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return 1;
}
