// The command runner in a browser: a page there can start no program, so
// every "exec" and "capture" fails, and the program's caller reports it with
// error 16. The diagnostic line says why (see the English texts in shd).
#include "exec/exec.h"

int execRunCommand(const char *program, const char *arguments) {
  (void)program;
  (void)arguments;
  return 0;
}

int execStartCapture(const char *program, const char *arguments, ExecChild *child) {
  (void)program;
  (void)arguments;
  (void)child;
  return 0;
}

// Never called: no program was started.
int execReadCapture(ExecChild *child, unsigned char *bytes, std::size_t room, std::size_t *got) {
  (void)child;
  (void)bytes;
  (void)room;
  *got = 0;
  return 1;
}

int execEndCapture(ExecChild *child, int stop, ExecEnd *end) {
  (void)child;
  (void)stop;
  end->status = 0;
  end->signal = 0;
  return 1;
}
