// The program entry: the command line, the run chain and the exit status.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
// 1 when both names lead to the same file, whether it exists or not: the full
// names are compared without regard to letter case, as the system does.
static int stIsSameFile(const char *a, const char *b) {
  char fullA[_MAX_PATH], fullB[_MAX_PATH];
  if (!_fullpath(fullA, a, sizeof fullA) || !_fullpath(fullB, b, sizeof fullB)) return 0;
  return _stricmp(fullA, fullB) == 0;
}
#else
// Where `name` leads: the absolute name with every folder on the way resolved
// and a final symbolic link followed, also when the file it leads to does not
// exist yet. 0 when that cannot be told: a folder on the way is missing, or
// the links go round.
static int stWhereNameLeads(const char *name, std::string &where) {
  std::string path = name;
  for (int links = 0; links < 40; ++links) {
    std::size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name that ends in a folder ("a/", "a/..") is resolved whole.
    int isFolder = last.empty() || last == "." || last == "..";
    char *real = realpath(isFolder ? path.c_str() : folder.c_str(), nullptr);
    if (!real) return 0;
    where = real;
    std::free(real);
    if (isFolder) return 1;
    if (where != "/") where += '/';
    where += last;
    char target[PATH_MAX];
    ssize_t n = readlink(where.c_str(), target, sizeof target - 1);
    if (n < 0) return 1;                                        // no link: the name leads here
    if (n == static_cast<ssize_t>(sizeof target - 1)) return 0; // perhaps cut short
    target[n] = 0;
    path = target[0] == '/' ? std::string(target) : where.substr(0, where.rfind('/') + 1) + target;
  }
  return 0;
}

// 1 when both names lead to the same file. For files that exist that is the
// same device and file number; when neither exists yet, the output would be
// created just where the input is looked for when both lead to one place.
static int stIsSameFile(const char *a, const char *b) {
  struct stat sa, sb;
  int hasA = stat(a, &sa) == 0, hasB = stat(b, &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA || hasB) return 0;
  std::string whereA, whereB;
  if (!stWhereNameLeads(a, whereA) || !stWhereNameLeads(b, whereB)) return shdIsStrEqual(a, b);
  return whereA == whereB;
}

// A standard descriptor that is closed at start is opened on the null device,
// so that no file of the run takes its number: otherwise the output file
// could become descriptor 1 and take in the messages.
static void stOpenStdDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}
#endif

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
    } else if (shdIsStrEqual(arg, "-fold")) {
      RunSettings.fold = 1;
    } else if (shdIsStrEqual(arg, "-define")) {
      if (argc - i < 3) return stCommandLineError();
      if (!varsIsValidName(argv[i + 1])) {
        shdReport(shdTextDefineName, "main", argv[i + 1]);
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
      (stIsSameFile(dep, RunSettings.inputName) || stIsSameFile(dep, RunSettings.outputName)))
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
#ifndef _WIN32
  stOpenStdDescriptors();
#endif
  int status = stRun(argc, argv);
  std::fflush(stdout);
  shdPrintDiagnostic();
  return status;
}
