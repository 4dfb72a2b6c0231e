// The command runner on Windows: the command line goes to the system as it
// is, and the system finds the program by its own rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "exec/exec.h"
#include "shd/shd.h"

int execRunCommand(const char *program, const char *arguments) {
  std::size_t a = std::strlen(program), b = std::strlen(arguments);
  char *line = static_cast<char *>(std::malloc(a + b + 2));
  if (!line) {
    shdReport(shdErrNoMemory, "execRunCommand");
    return 0;
  }
  std::memcpy(line, program, a);
  line[a] = ' ';
  std::memcpy(line + a + 1, arguments, b + 1);

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);

  // The program's own output must come after everything printed so far.
  std::fflush(stdout);
  BOOL created = CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &process);
  std::free(line);
  if (!created) return 0;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  return 1;
}
