// What every platform's runner shares: whether programs may run at all.
#include "exec/exec.h"
#include "main/settings.h"
#include "shd/shd.h"

int execIsForbidden(const char *label, const char *program, const char *arguments) {
  if (!RunSettings.sandbox) return 0;
  shdReport(shdTextNoPrograms, label, program, arguments);
  return 1;
}
