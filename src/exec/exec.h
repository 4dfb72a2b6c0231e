// Starting an external program and waiting for its end, or reading what it
// writes while it runs.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A program started with its standard output to a pipe that this process
// reads. The fields belong to the runner: the process (its id, or its
// handle on Windows) and the pipe's reading end (a descriptor, or a handle).
struct ExecChild {
  std::intptr_t process;
  std::intptr_t output;
};

// How a program ended: by itself with an exit status, or ended by a signal
// (never on Windows).
struct ExecEnd {
  int status;
  int signal; // 0 when it ended by itself
};

// Starts the command line "program arguments" as execRunCommand does (the
// same splitting, the same lookup), with its standard input from the null
// device, its standard output to a pipe and its standard error this
// process's own; inherits no other file. 1 when it was started, 0 when it
// could not be; only running out of memory is reported here.
int execStartCapture(const char *program, const char *arguments, ExecChild *child);

// Waits for what the program writes and takes up to `room` bytes of it into
// `bytes`, as it was written: 1 with the count in `*got`, which is 0 only
// at the end of its output (it closed it, or ended); 0 when reading failed.
int execReadCapture(ExecChild *child, unsigned char *bytes, std::size_t room, std::size_t *got);

// Closes the pipe, ends the program at once when `stop` is set, and waits
// for it to end, without a time-out: nothing of it is left running. 1 when
// it ended with status 0, or was stopped here; else 0, with `*end` telling
// how it ended.
int execEndCapture(ExecChild *child, int stop, ExecEnd *end);
