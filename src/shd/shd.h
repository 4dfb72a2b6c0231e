// Shared services: the message table, the one way a failure is reported,
// and the string helpers every unit uses.
#pragma once

#include <cstddef>
#include <cstdio>

// Error codes; each indexes its template in the message table.
enum ShdError {
  shdErrNoMemory = 1,
  shdErrOpen = 2,
  shdErrSeek = 3,
  shdErrTell = 4,
  shdErrRead = 5,
  shdErrClose = 6,
  shdErrFileLine = 7,
  shdErrVarLine = 8,
  shdErrWrite = 9,
  shdErrTagOverflow = 10,
  shdErrUnknownTag = 11,
  shdErrParams = 12,
  shdErrBadName = 13,
  shdErrUser = 14,
  shdErrNoVar = 15,
  shdErrExec = 16,
  shdErrNesting = 17,
  shdErrCommandLine = 18,
  shdErrOutputLimit = 19,
  shdErrDepth = 20,
  shdErrUnfinishedTag = 21,
  shdErrLast = shdErrUnfinishedTag
};

// The English texts, of the diagnostic line and of the English messages.
// Each code has an English text of its own, named by the code itself; a code
// reported for more than one reason has further texts, named here, each of
// them with its code. A report names the text it gives, by the code or by one
// of these; the Russian message is that of the code.
enum ShdText {
  shdTextCreate = shdErrLast + 1, // 2: the output or dependency file cannot be made
  shdTextFinishWriting,           // 6: the output or dependency file cannot be closed
  shdTextDepNames,                // 6: a name would be misread in the dependency file
  shdTextDefineName,              // 13: an invalid name after "-define"
  shdTextNeverClosed,             // 17: a block still open at the end of the run
  shdTextNotFound,                // 2: a name in a tag, with the folders it was looked for in
  shdTextUnknownOption,           // 18: an argument that is no option
  shdTextUnknownOptionLike,       // 18: ... that resembles an option
  shdTextMissingValue,            // 18: an option without its value
  shdTextDefineValue,             // 18: "-define" with a name but no value
  shdTextCount,                   // 18: a count out of range
  shdTextMessagesValue,           // 18: "-messages" with another value than en or ru
  shdTextOptionFirst,             // 18: an option where a file name belongs
  shdTextAlone,                   // 18: "--help" or "--version" among other arguments
  shdTextThirdName,               // 18: a third file name
  shdTextSameFile,                // 18: the input named as the output
  shdTextDepIsInput,              // 18: the dependency file named as the input
  shdTextDepIsOutput,             // 18: ... as the output
  shdTextOutsideSite,             // 2: -sandbox: the name leads outside the site
  shdTextNotAFile,                // 2: -sandbox: the name leads to a device or a pipe
  shdTextNoPrograms,              // 16: -sandbox: no program runs
  shdTextExecStatus,              // 16: a program of "capture" ended with a status other than 0
  shdTextExecSignal,              // 16: a program of "capture" was ended by a signal
  shdTextLast = shdTextExecSignal
};

// The language of the messages on standard output: Russian (the program's
// own, by default) or English ("-messages en"). The diagnostic line is
// English in both.
enum ShdLanguage { shdRussian = 0, shdEnglish = 1 };

// Sets the language of every message printed from now on; set by the
// command line before anything is reported.
void shdSetLanguage(int language);

// Returns the template of `code` in code page 866. The first call of the run
// records the code and prints the header with it. Only the tests take a
// template this way, to compare every one byte for byte; the program reports
// with shdReport.
const char *shdGetErrorText(int code);

// The code of the first report of the run, 0 while nothing was reported.
int shdGetErrorCode();
// Puts the unit back as a process starts: no report, no diagnostic line,
// Russian messages, no search folders, and the kind of standard output
// looked at again at the next text. For
// tests and fuzz targets that make several runs in one process.
void shdReset();

// Prints the message of `text` (a code, or a ShdText of that code) to
// standard output: in Russian the template of its code, whose "%s" takes
// `label`, then `s1`, then `s2`, and "%i" `n`; in English the same shape, a
// line "[label] >" and then the English text `text` names, with the same
// values. Values are copied as bytes and are never read as a format. The
// Russian texts go to a file or a pipe as code page 866 bytes, to a terminal
// as UTF-8 and to a Windows console as UTF-16; which of them is decided once,
// at the first text printed. The English ones are ASCII, the same bytes
// everywhere. The diagnostic line takes the English text `text` names; the
// label is only printed.
void shdReport(int text, const char *label, const char *s1 = nullptr, const char *s2 = nullptr,
               long n = 0);

// A special tag as the diagnostic line shows it: the `length` bytes of its
// text between "<#" and ">" (a NUL among them stands for a blank), and
// whether its '>' was read.
struct ShdTag {
  const char *text;
  std::size_t length;
  int ended;
};

// As shdReport, for a failure of a special tag: the diagnostic line of the
// run names the tag. The value `s1` is `s1Length` bytes long.
void shdReportTag(int text, const char *label, const ShdTag &tag, const char *s1 = nullptr,
                  std::size_t s1Length = 0);

// The folders, after the current one, in which a relative name in a tag is
// looked for, in their order (the include path): `count` names that live to
// the end of the run. None until it is called.
void shdSetSearchFolders(const char *const *folders, int count);

// Reports error 2 for a name in a tag that could not be opened, as
// shdReport(shdTextNotFound, ...) with the folders it was looked for in: the
// current folder, then each search folder, separated by ", ". A name that
// is absolute was looked for nowhere else: it is reported as plain error 2.
void shdReportNotFound(const char *label, const char *name);

// Where the first failure of the run happened: the file or variable being
// translated, the line in it, and the column (counted in bytes from 1; 0 when
// it is not known). Only the first place given after the first report
// counts; a failure passes outward, so the innermost level gives it first.
void shdNotePlace(const char *name, long line, long column);

// Writes the diagnostic line of a failed run to standard error, once, in
// English: "FILE:LINE[:COL]: error N: TEXT", or "vorlane: error N: TEXT"
// when the failure has no place. TEXT is the English text of the first
// report with its values; standard output is flushed first. Nothing when
// no error was reported.
void shdPrintDiagnostic();

// The usage text in code page 866, the bytes that files and pipes get. Only
// the tests take it this way, to compare it byte for byte; the program
// prints it with shdPrintUsage.
const char *shdUsageText();

// Prints the usage text (when the program is started without arguments) in the
// form the kind of standard output reads, as every message is printed.
void shdPrintUsage();

// A heap copy of `s` (released with free), null for null; reports error 1
// when memory runs out.
char *shdMakeStrCopy(const char *s);

// 1 when both strings have the same length and bytes, else 0.
int shdIsStrEqual(const char *a, const char *b);

// Writes a NUL-terminated text to standard output as it is.
void shdPrint(const char *s);

// Opens `name` for reading, bytes unchanged, for every reader of the program
// (input, import, insert, load). A directory is not a file: it gives null, as
// a missing file does. What was opened is looked at, not the name, so nothing
// can change in between; pipes and devices open as usual.
std::FILE *shdOpenRead(const char *name);

// 1 when shdOpenRead would open `name`, decided at once: a pipe without a
// writer or a device is never waited for, and nothing is read.
int shdCanOpenRead(const char *name);

// A regular file as the file system knows it: its device, its number on
// the device and its size in bytes.
struct ShdFileInfo {
  unsigned long long device;
  unsigned long long file;
  unsigned long long size;
};

// 1 when the open file `f` is a regular file whose identity is known, with
// `*info` filled in; 0 for anything else (a pipe, a device, or a system that
// numbers no files).
int shdRegularFileInfo(std::FILE *f, ShdFileInfo *info);

// Mode for the output file. Elsewhere than on Windows every file the program
// opens is close-on-exec, so that a program started by "exec" inherits none.
#ifdef _WIN32
inline constexpr const char *shdWriteMode = "wb";
#else
inline constexpr const char *shdWriteMode = "wbe";
#endif

// The files a page names: the include folders (-I) and the sandbox.
//
// Every reader of a page's files (import, insert, load, ifexists,
// ifnexists) opens them through shdOpenPageFile, so that one rule decides
// which file a name leads to and whether it may be read. The input file
// comes from the command line and is opened with shdOpenRead.

// What a page's name led to.
enum ShdSiteResult {
  shdSiteOpened = 1,   // a file, opened for reading
  shdSiteMissing = 0,  // no file that can be read (missing, a folder, not readable)
  shdSiteOutside = -1, // -sandbox: the name leads outside the site
  shdSiteDevice = -2   // -sandbox: the name leads to a device, a pipe or another non-file
};

// Sets the include folders, tried in this order for a relative name that
// does not open from the current folder, and the sandbox, under which only
// regular files inside the current folder or an include folder (as they
// resolve now, every link followed) are read. The strings must live to the
// end of the run. 0 after a reported failure (out of memory).
int shdSiteInitialization(const char *const *folders, int count, int sandbox);
// Forgets the folders and the sandbox (from the harnesses' resets too).
void shdSiteDeinitialization();
// 1 when a name leads to the file of that name in the current folder and
// nothing is checked: no include folder and no sandbox.
int shdSiteIsPlain();

// Opens the file a page names. On shdSiteOpened the stream is returned and
// `*opened` is the name it was opened by (the name itself, or an include
// folder joined to it), valid until the next call; otherwise null.
std::FILE *shdOpenPageFile(const char *name, const char **opened, int *result);
// The name the last page file shdOpenPageFile opened was opened by, until
// its next call.
const char *shdPageFileName();
// What shdOpenPageFile would give for `name`, told at once and without
// reading: a pipe without a writer is not waited for.
int shdFindPageFile(const char *name);
// Reports error 2 for a page's name that gave `result`: the name as written,
// with the include folders tried or why the sandbox refused it.
void shdReportPageFile(const char *label, const char *name, int result);

// The run's own output while it is written to `temp` beside `output`: a
// page that reads the output, by its name, another path or a link, reads
// what has been written to it so far, as it would if the output were
// written in its place (before, when there is one, the old page, whose
// file `old` is). shdForgetOwnOutput ends that when the new file is renamed.
void shdNoteOwnOutput(const char *output, const char *temp, const ShdFileInfo *old);
void shdForgetOwnOutput();

// Whether a file may be read under the sandbox, told from where it really
// is: `real` is its absolute name with every link resolved, as the system
// names the open file (or, for a name that leads to no file, the folder
// where its way ends, with `isRegular` 1). `roots` are the site's folders
// resolved the same way; `foldCase` compares without regard to ASCII letter
// case and takes '\\' for '/', as Windows names compare. shdSiteDevice for
// anything but a regular file, else shdSiteOpened inside the site and
// shdSiteOutside outside it.
int shdSiteDecide(const char *real, int isRegular, const char *const *roots, int rootCount,
                  int foldCase);

// 1 when a part of `name` is a Windows device name (CON, PRN, AUX, NUL,
// COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$), in any letter case, with any
// extension and trailing dots or blanks: the system opens the device
// whatever folder the name is in.
int shdIsDeviceName(const char *name);
