// sh.exe for the example site under wine (.ci/windows.sh): runs the host's
// /bin/sh with the same arguments and waits for it to end, as a shell found
// on a Windows PATH would be waited for. Wine starts a Unix program as a
// process that no Windows handle follows, so the shell writes its exit status
// to a file in the working folder when it ends, and this program waits for
// that file (two minutes at most) and exits with the status. Nor can the
// Unix program write to a Windows pipe, so its standard output goes to a
// file beside it, which this program then writes, byte for byte, to its own
// standard output (for "capture", a pipe).
#include <cstdio>
#include <string>
#include <windows.h>

int main() {
  // The arguments as given: the command line after this program's name.
  const char *arguments = GetCommandLineA();
  if (*arguments == '"') {
    for (++arguments; *arguments && *arguments != '"'; ++arguments) {}
    if (*arguments) ++arguments;
  } else {
    while (*arguments && *arguments != ' ' && *arguments != '\t')
      ++arguments;
  }
  std::string mark = ".wine-sh-status-" + std::to_string(GetCurrentProcessId());
  std::string line = "Z:\\bin\\sh -c \"m=$1; shift; /bin/sh \\\"$@\\\" >\\\"$m.out\\\"; "
                     "echo $? >\\\"$m.new\\\"; mv \\\"$m.new\\\" \\\"$m\\\"\" sh " +
                     mark + arguments;
  std::string output = mark + ".out";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return 127;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int waited = 0; waited < 120000; waited += 10) {
    if (std::FILE *f = std::fopen(mark.c_str(), "r")) {
      int status = 1;
      if (std::fscanf(f, "%d", &status) != 1) status = 1;
      std::fclose(f);
      std::remove(mark.c_str());
      if (std::FILE *o = std::fopen(output.c_str(), "rb")) {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        char buffer[4096];
        DWORD done;
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, o)) > 0;)
          for (DWORD at = 0; at < n; at += done)
            if (!WriteFile(out, buffer + at, static_cast<DWORD>(n - at), &done, nullptr)) break;
        std::fclose(o);
        std::remove(output.c_str());
      }
      return status;
    }
    Sleep(10);
  }
  return 124;
}
