// Starting an external program and waiting for its end.
#pragma once

// Runs the command line "program arguments" and waits for it without a
// time-out. 1 when the program was started (whatever its exit code), 0 when
// it could not be started; only running out of memory is reported here.
int execRunCommand(const char *program, const char *arguments);

// Splits a command line into arguments by the rules Windows programs apply
// to theirs (the runner's own work where the system does not do it, so not
// built for Windows). Writes the arguments, each NUL-terminated, into `out` (at least
// as large as the line plus one byte per argument) and their starts into
// `argv` (room for at least strlen(line) / 2 + 2 pointers), ending it with
// null. Returns the number of arguments.
int execSplitCommandLine(const char *line, char *out, char **argv);
