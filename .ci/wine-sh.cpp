// sh.exe for the example site under wine (.ci/windows.sh): runs the host's
// /bin/sh with the same arguments and waits for it to end, as a shell found
// on a Windows PATH would be waited for. Wine starts a Unix program as a
// process that no Windows handle follows, so the shell writes its exit status
// to a file in the working folder when it ends, and this program waits for
// that file (two minutes at most) and exits with the status.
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
  std::string line = "Z:\\bin\\sh -c \"m=$1; shift; /bin/sh \\\"$@\\\"; echo $? >\\\"$m.new\\\"; "
                     "mv \\\"$m.new\\\" \\\"$m\\\"\" sh " +
                     mark + arguments;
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
      return status;
    }
    Sleep(10);
  }
  return 124;
}
