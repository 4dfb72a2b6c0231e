// Starting an external program and waiting for its end.
#pragma once

// Runs the command line "program arguments" and waits for it without a
// time-out. 1 when the program was started (whatever its exit code), 0 when
// it could not be started; only running out of memory is reported here.
int execRunCommand(const char *program, const char *arguments);

// Splits a command line into arguments as the Windows C runtime splits a
// program's command line: the program name by its own rule (quotes group,
// backslashes are plain), the arguments by the rule of backslashes and
// quotes. This is the runner's own work where the system does not do it, so
// it is not built for Windows. Writes the arguments, each NUL-terminated, into
// `out` (at least as large as the line plus one byte per argument) and their
// starts into `argv` (room for at least strlen(line) / 2 + 2 pointers),
// ending it with null. Returns the number of arguments, the program name
// among them, so at least 1.
int execSplitCommandLine(const char *line, char *out, char **argv);

// 1 when no program may run (-sandbox): error 16 has then been reported
// with `label`, `program` and `arguments`, and nothing was started. Every
// command that starts a program asks this first; 0 lets it go on.
int execIsForbidden(const char *label, const char *program, const char *arguments);
