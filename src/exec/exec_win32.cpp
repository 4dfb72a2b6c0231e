// The command runner on Windows: the command line goes to the system as it
// is, and the system finds the program by its own rules. A program whose
// output is read writes it to a pipe, read as bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <windows.h>

#include "exec/exec.h"
#include "shd/shd.h"

// The command line "program arguments" in a heap buffer (the caller frees
// it); null after error 1, reported with `label`.
static char *stCommandLine(const char *label, const char *program, const char *arguments) {
  std::size_t a = std::strlen(program), b = std::strlen(arguments);
  char *line = static_cast<char *>(std::malloc(a + b + 2));
  if (!line) {
    shdReport(shdErrNoMemory, label);
    return nullptr;
  }
  std::memcpy(line, program, a);
  line[a] = ' ';
  std::memcpy(line + a + 1, arguments, b + 1);
  return line;
}

int execRunCommand(const char *program, const char *arguments) {
  char *line = stCommandLine("execRunCommand", program, arguments);
  if (!line) return 0;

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

static void stClose(HANDLE h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// The handles the child gets as its standard input, output and error, made
// inheritable for it alone; the system is told to hand it those and no other.
struct ChildHandles {
  HANDLE input, output, error;
};

static int stStart(char *line, const ChildHandles &h, PROCESS_INFORMATION *process) {
  HANDLE list[3];
  DWORD count = 0;
  for (HANDLE x : {h.input, h.output, h.error})
    if (x && x != INVALID_HANDLE_VALUE) list[count++] = x;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto *attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(std::malloc(size));
  if (!attributes) return 0;
  BOOL created = FALSE;
  if (InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                  count * sizeof(HANDLE), nullptr, nullptr)) {
      STARTUPINFOEXA startup;
      std::memset(&startup, 0, sizeof startup);
      startup.StartupInfo.cb = sizeof startup;
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = h.input;
      startup.StartupInfo.hStdOutput = h.output;
      startup.StartupInfo.hStdError = h.error;
      startup.lpAttributeList = attributes;
      std::memset(process, 0, sizeof *process);
      // Its standard error is this program's: what was printed so far comes
      // first.
      std::fflush(stdout);
      created = CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                               nullptr, nullptr, &startup.StartupInfo, process);
    }
    DeleteProcThreadAttributeList(attributes);
  }
  std::free(attributes);
  return created != FALSE;
}

int execStartCapture(const char *program, const char *arguments, ExecChild *child) {
  char *line = stCommandLine("execStartCapture", program, arguments);
  if (!line) return 0;
  SECURITY_ATTRIBUTES inherit;
  std::memset(&inherit, 0, sizeof inherit);
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE readEnd = nullptr;
  ChildHandles h{INVALID_HANDLE_VALUE, nullptr, nullptr};
  PROCESS_INFORMATION process;
  int started = 0;
  if (CreatePipe(&readEnd, &h.output, &inherit, 0) &&
      SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
    h.input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &h.error, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      h.error = nullptr;
    started = h.input != INVALID_HANDLE_VALUE && stStart(line, h, &process);
  }
  std::free(line);
  // The child has its own copies now; the pipe ends when it closes its one.
  stClose(h.input);
  stClose(h.output);
  stClose(h.error);
  if (!started) {
    stClose(readEnd);
    return 0;
  }
  CloseHandle(process.hThread);
  child->process = reinterpret_cast<std::intptr_t>(process.hProcess);
  child->output = reinterpret_cast<std::intptr_t>(readEnd);
  return 1;
}

int execReadCapture(ExecChild *child, unsigned char *bytes, std::size_t room, std::size_t *got) {
  auto pipe = reinterpret_cast<HANDLE>(child->output);
  DWORD want = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
  *got = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, bytes, want, &n, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
    // A write of no bytes reads as none; only a closed pipe is the end.
    if (n > 0) {
      *got = n;
      return 1;
    }
  }
}

int execEndCapture(ExecChild *child, int stop, ExecEnd *end) {
  CloseHandle(reinterpret_cast<HANDLE>(child->output));
  auto process = reinterpret_cast<HANDLE>(child->process);
  if (stop) TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) code = 0;
  CloseHandle(process);
  end->status = static_cast<int>(code);
  end->signal = 0;
  return stop || code == 0;
}
