// The program entry: the command line, the run chain and the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "main/settings.h"
#include "out/out.h"
#include "pars/pars.h"
#include "shd/shd.h"
#include "vars/vars.h"

// Largest count of KB whose byte count still fits a signed 32-bit integer.
static constexpr long maxKilobytes = 2097151;

static int stCommandLineError() {
  shdReport(shdErrCommandLine, "main");
  return 0;
}

// Reads a count of KB: leading white space, an optional sign, then digits up
// to the first other character. 0 when it is out of range.
static long stReadKilobytes(const char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r')
    ++s;
  int negative = 0;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long count = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    count = count * 10 + (*s - '0');
    if (count > maxKilobytes) return 0; // more digits cannot bring it back
  }
  return negative ? 0 : count;
}

// 1 when both names lead to the same existing file.
static int stIsSameFile(const char *a, const char *b) {
#ifdef _WIN32
  char fullA[_MAX_PATH], fullB[_MAX_PATH];
  if (!_fullpath(fullA, a, sizeof fullA) || !_fullpath(fullB, b, sizeof fullB)) return 0;
  struct _stat sa;
  return _stat(fullA, &sa) == 0 && _stricmp(fullA, fullB) == 0;
#else
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// Fills RunSettings from the arguments; 0 after a reported error.
static int stReadCommandLine(int argc, char **argv) {
  if (argc < 3) return stCommandLineError();
  RunSettings.inputName = argv[1];
  RunSettings.outputName = argv[2];
  for (int i = 3; i < argc; ++i) {
    const char *arg = argv[i];
    if (shdIsStrEqual(arg, "-test")) {
      RunSettings.testMode = 1;
    } else if (shdIsStrEqual(arg, "-filelist")) {
      RunSettings.fileList = 1;
    } else if (shdIsStrEqual(arg, "-noclean")) {
      RunSettings.noClean = 1;
    } else if (shdIsStrEqual(arg, "-define")) {
      if (argc - i < 3) return stCommandLineError();
      if (!varsIsValidName(argv[i + 1])) {
        shdReport(shdErrBadName, "main", argv[i + 1]);
        return 0;
      }
      if (!varsSetValue(argv[i + 1], argv[i + 2])) return 0;
      i += 2;
    } else if (shdIsStrEqual(arg, "-maxout") || shdIsStrEqual(arg, "-tagsize")) {
      if (argc - i < 2) return stCommandLineError();
      long count = stReadKilobytes(argv[i + 1]);
      if (count < 1) return stCommandLineError();
      auto bytes = static_cast<std::int32_t>(count * 1024);
      if (arg[1] == 'm')
        RunSettings.maxOut = bytes;
      else
        RunSettings.tagSize = bytes;
      ++i;
    } else if (shdIsStrEqual(arg, "-depfile")) {
      if (argc - i < 2) return stCommandLineError();
      RunSettings.depFile = argv[++i];
    } else {
      return stCommandLineError();
    }
  }
  // Writing the output would empty the source before it is read.
  if (!RunSettings.testMode && stIsSameFile(RunSettings.inputName, RunSettings.outputName))
    return stCommandLineError();
  // The dependency file is written and removed: it may not be the source or
  // the result.
  const char *dep = RunSettings.depFile;
  if (dep &&
      (shdIsStrEqual(dep, RunSettings.inputName) || shdIsStrEqual(dep, RunSettings.outputName) ||
       stIsSameFile(dep, RunSettings.inputName) || stIsSameFile(dep, RunSettings.outputName)))
    return stCommandLineError();
  return 1;
}

static int stRun(int argc, char **argv) {
  if (argc == 1) {
    shdPrintUsage();
    return 0;
  }
  if (!stReadCommandLine(argc, argv)) return 1;
  int ok = varsInitialization() && parsInitialization() && outInitialization() && parsTranslate();
  varsDeinitialization();
  parsDeinitialization();
  outDeinitialization();
  // A failure found while finishing (a block left open, an output file that
  // could not be written out) fails the run as well.
  ok = ok && shdGetErrorCode() == 0;
  if (!outFinishDepFile(ok)) ok = 0;
  return ok ? 0 : 1;
}

int main(int argc, char **argv) {
  int status = stRun(argc, argv);
  std::fflush(stdout);
  return status;
}
