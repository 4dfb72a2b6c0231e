// The command runner in a browser: a page there can start no program, so
// every "exec" fails, and the program's caller reports it with error 16. The
// diagnostic line says why (see the English texts in shd).
#include "exec/exec.h"

int execRunCommand(const char *program, const char *arguments) {
  (void)program;
  (void)arguments;
  return 0;
}
