// The program entry: the command line, the run chain and the exit status.
#include <cctype>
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

#ifndef VORLANE_VERSION
#error "VORLANE_VERSION, the program's version, is defined by the build"
#endif

// Largest count of KB whose byte count still fits a signed 32-bit integer.
static constexpr long maxKilobytes = 2097151;

// An option: its name, the number of arguments it takes, and what they are,
// as a diagnostic line names them when they are missing.
struct Option {
  const char *name;
  int values;
  const char *what;
};

static constexpr Option stOptions[] = {
    {"-test", 0, nullptr},
    {"-filelist", 0, nullptr},
    {"-noclean", 0, nullptr},
    {"-fold", 0, nullptr},
    {"-define", 2, "a name and a value"},
    {"-maxout", 1, "a count"},
    {"-tagsize", 1, "a count"},
    {"-depfile", 1, "a file name"},
    {"-messages", 1, "en or ru"},
    {"-I", 1, "a folder"},
    {"-sandbox", 0, nullptr},
};

// The words that stand alone on the command line.
static constexpr const char *stAloneWords[] = {"--help", "--version"};

static const Option *stFindOption(const char *arg) {
  for (const Option &o : stOptions)
    if (shdIsStrEqual(arg, o.name)) return &o;
  return nullptr;
}

static int stIsAloneWord(const char *arg) {
  for (const char *word : stAloneWords)
    if (shdIsStrEqual(arg, word)) return 1;
  return 0;
}

// 1 when `a` and `b` differ only in letter case.
static int stIsOtherCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return 0;
  return *a == *b;
}

// 1 when `a` becomes `b` by one letter inserted, removed or replaced.
static int stIsOneLetterOff(const char *a, const char *b) {
  std::size_t la = std::strlen(a), lb = std::strlen(b);
  if (la > lb) return stIsOneLetterOff(b, a);
  if (lb - la > 1) return 0;
  std::size_t i = 0;
  while (i < la && a[i] == b[i])
    ++i;
  if (la == lb) return i < la && std::strcmp(a + i + 1, b + i + 1) == 0;
  return std::strcmp(a + i, b + i + 1) == 0;
}

// 1 when `a` becomes `b` by one letter inserted, removed or replaced, or
// differs from it only in letter case: a mistyped option.
static int stResembles(const char *a, const char *b) {
  return stIsOtherCase(a, b) || stIsOneLetterOff(a, b);
}

// Error 18 for an argument that is no option: with the option or word it
// resembles, when there is one.
static int stUnknownOption(const char *arg) {
  for (const Option &o : stOptions)
    if (stResembles(arg, o.name)) {
      shdReport(shdTextUnknownOptionLike, "main", arg, o.name);
      return 0;
    }
  for (const char *word : stAloneWords)
    if (stResembles(arg, word)) {
      shdReport(shdTextUnknownOptionLike, "main", arg, word);
      return 0;
    }
  shdReport(shdTextUnknownOption, "main", arg);
  return 0;
}

static int stCommandLineError(int text, const char *s1 = nullptr, const char *s2 = nullptr) {
  shdReport(text, "main", s1, s2);
  return 0;
}

// "-messages" is read before everything else, so that a mistake anywhere on
// the command line is told in the language it asks for. The arguments are
// walked as the options take them, so that a value of "-define" is never
// taken for it; a value other than en or ru is left to the reading proper,
// which reports it.
static void stReadLanguage(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const Option *o = stFindOption(argv[i]);
    if (!o) continue;
    if (shdIsStrEqual(o->name, "-messages") && i + 1 < argc) {
      if (shdIsStrEqual(argv[i + 1], "en")) shdSetLanguage(shdEnglish);
      if (shdIsStrEqual(argv[i + 1], "ru")) shdSetLanguage(shdRussian);
    }
    i += o->values;
  }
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
  // The names come first: an option or a word that stands alone in their
  // place is a mistake, before any file could be made or emptied.
  for (int i = 1; i < argc && i <= 2; ++i) {
    if (stIsAloneWord(argv[i])) return stCommandLineError(shdTextAlone, argv[i]);
    if (stFindOption(argv[i])) return stCommandLineError(shdTextOptionFirst, argv[i]);
  }
  if (argc < 3) {
    if (argv[1][0] == '-' && argv[1][1] != 0) return stUnknownOption(argv[1]);
    return stCommandLineError(shdErrCommandLine, argv[1]);
  }
  RunSettings.inputName = argv[1];
  RunSettings.outputName = argv[2];
  for (int i = 3; i < argc; ++i) {
    const char *arg = argv[i];
    const Option *o = stFindOption(arg);
    if (!o) {
      if (stIsAloneWord(arg)) return stCommandLineError(shdTextAlone, arg);
      if (arg[0] == '-' || arg[0] == 0) return stUnknownOption(arg);
      return stCommandLineError(shdTextThirdName, arg);
    }
    if (argc - 1 - i < o->values) {
      if (o->values == 2 && argc - 1 - i == 1)
        return stCommandLineError(shdTextDefineValue, argv[i + 1]);
      return stCommandLineError(shdTextMissingValue, o->what, arg);
    }
    if (shdIsStrEqual(arg, "-test")) {
      RunSettings.testMode = 1;
    } else if (shdIsStrEqual(arg, "-filelist")) {
      RunSettings.fileList = 1;
    } else if (shdIsStrEqual(arg, "-noclean")) {
      RunSettings.noClean = 1;
    } else if (shdIsStrEqual(arg, "-fold")) {
      RunSettings.fold = 1;
    } else if (shdIsStrEqual(arg, "-define")) {
      if (!varsIsValidName(argv[i + 1])) {
        shdReport(shdTextDefineName, "main", argv[i + 1]);
        return 0;
      }
      if (!varsSetValue(argv[i + 1], argv[i + 2])) return 0;
    } else if (shdIsStrEqual(arg, "-maxout") || shdIsStrEqual(arg, "-tagsize")) {
      long count = stReadKilobytes(argv[i + 1]);
      if (count < 1) return stCommandLineError(shdTextCount, arg, argv[i + 1]);
      auto bytes = static_cast<std::int32_t>(count * 1024);
      if (arg[1] == 'm')
        RunSettings.maxOut = bytes;
      else
        RunSettings.tagSize = bytes;
    } else if (shdIsStrEqual(arg, "-sandbox")) {
      RunSettings.sandbox = 1;
    } else if (shdIsStrEqual(arg, "-I")) {
      // An empty folder would make every name absolute.
      if (argv[i + 1][0] == 0) return stCommandLineError(shdTextMissingValue, o->what, arg);
      if (!RunSettings.includeFolders) {
        // At most one folder for every two arguments.
        RunSettings.includeFolders = static_cast<const char **>(
            std::malloc(static_cast<std::size_t>(argc) * sizeof(char *)));
        if (!RunSettings.includeFolders) {
          shdReport(shdErrNoMemory, "main");
          return 0;
        }
      }
      RunSettings.includeFolders[RunSettings.includeCount++] = argv[i + 1];
    } else if (shdIsStrEqual(arg, "-depfile")) {
      RunSettings.depFile = argv[i + 1];
    } else if (shdIsStrEqual(arg, "-messages")) {
      // Already in use since stReadLanguage: only checked here.
      if (!shdIsStrEqual(argv[i + 1], "en") && !shdIsStrEqual(argv[i + 1], "ru"))
        return stCommandLineError(shdTextMessagesValue, argv[i + 1]);
    }
    i += o->values;
  }
  // Writing the output would empty the source before it is read.
  if (!RunSettings.testMode && stIsSameFile(RunSettings.inputName, RunSettings.outputName))
    return stCommandLineError(shdTextSameFile, RunSettings.inputName, RunSettings.outputName);
  // The dependency file is written and removed: it may not be the source or
  // the result.
  const char *dep = RunSettings.depFile;
  if (dep && stIsSameFile(dep, RunSettings.inputName))
    return stCommandLineError(shdTextDepIsInput, dep, RunSettings.inputName);
  if (dep && stIsSameFile(dep, RunSettings.outputName))
    return stCommandLineError(shdTextDepIsOutput, dep, RunSettings.outputName);
  return 1;
}

// "--help": every option with a line of its own, in English.
static constexpr const char stHelp[] =
    "Usage: vorlane INPUT OUTPUT [OPTION]...\n"
    "Translate the HTML source INPUT, with its special tags <#command ...>, into\n"
    "the page OUTPUT.\n"
    "\n"
    "Options, after the two file names, in any order:\n"
    "  -test               translate in full, but write no output file\n"
    "  -filelist           list every file that load, insert and import read\n"
    "  -noclean            write the output as it is, without the cleaner\n"
    "  -fold               clean, keeping one blank of every run (for new sites)\n"
    "  -define NAME VALUE  define the variable NAME with the text VALUE\n"
    "  -maxout N           allow at most N KB of output (default 200)\n"
    "  -tagsize N          hold a special tag in a buffer of N KB (default 64)\n"
    "  -depfile FILE       after a run without error, write a make rule to FILE\n"
    "  -messages en|ru     write the messages in English, or in Russian (default)\n"
    "  -I FOLDER           look for files named in tags in FOLDER too (repeatable)\n"
    "  -sandbox            run no program; read no file outside the site's folders\n"
    "\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Without arguments vorlane prints its usage text in Russian. The exit status\n"
    "is 0 on success and 1 on any error, which standard error tells in one line.\n"
    "The full manual: man vorlane (docs/manual.md, or vorlane.html on Windows).\n";

static constexpr const char stVersion[] =
    "vorlane " VORLANE_VERSION "\n"
    "A preprocessor for HTML pages: special tags in a source, one page out.\n";

static int stRun(int argc, char **argv) {
  if (argc == 1) {
    shdPrintUsage();
    return 0;
  }
  stReadLanguage(argc, argv);
  if (argc == 2 && shdIsStrEqual(argv[1], "--help")) {
    shdPrint(stHelp);
    return 0;
  }
  if (argc == 2 && shdIsStrEqual(argv[1], "--version")) {
    shdPrint(stVersion);
    return 0;
  }
  if (!stReadCommandLine(argc, argv)) return 1;
  int ok = shdSiteInitialization(RunSettings.includeFolders, RunSettings.includeCount,
                                 RunSettings.sandbox) &&
           varsInitialization() && parsInitialization() && outInitialization() && parsTranslate();
  varsDeinitialization();
  parsDeinitialization();
  outDeinitialization();
  // A failure found while finishing (a block left open, an output file that
  // could not be written out) fails the run as well.
  ok = ok && shdGetErrorCode() == 0;
  if (!outFinishDepFile(ok)) ok = 0;
  shdSiteDeinitialization();
  std::free(RunSettings.includeFolders);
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
