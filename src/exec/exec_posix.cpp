// The command runner where Windows process creation is not available: the
// command line is split into arguments as the Windows C runtime splits a
// program's command line, and the first argument is started from PATH,
// without a command interpreter.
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
  execSplitCommandLine(line, text, argv);
  std::free(line);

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
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return 1;
}
