// End-to-end cases: what one case holds, and the reader of case files.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace runner {

// What the escape \D becomes in args and bodies: a mark that the run
// replaces with the case folder's absolute name, as the program's current
// folder gives it.
inline const std::string caseFolderMark = std::string("\x01\x02") + "case folder" + "\x02\x01";

// Replaces every caseFolderMark in `text` with `folder`.
std::string withCaseFolder(std::string text, const std::string &folder);

// A file written into the case folder before the run, or expected after it.
struct FileBody {
  std::string name; // relative path, '/'-separated
  std::string bytes;
};

struct Case {
  std::string title;
  std::string testName; // stem_NNN_title, usable as a GoogleTest name
  std::string where;    // "file.txt:LINE" of the === line
  std::vector<std::string> args{"in.htm", "out.htm"};
  std::vector<FileBody> files;
  std::vector<std::string> dirs;
  std::vector<FileBody> links;       // symbolic links: name, and the target as bytes
  std::vector<std::string> fifos;    // named pipes
  std::vector<int> closedFds;        // standard descriptors the program starts without
  std::optional<std::string> input;  // standard input through a pipe; none: /dev/null
  bool outputChecked = false;        // "output" or "no output" was given
  std::optional<std::string> output; // expected out.htm; empty: must not exist
  std::vector<FileBody> expects;
  std::vector<std::string> absents; // files that must not exist after the run
  std::string stdoutBytes;          // already in CP866
  bool terminal = false;            // also run with standard output on a terminal
  std::string stdoutText;           // the stdout body unconverted: what a terminal gets
  std::string stderrBytes;          // the expected standard error, as bytes
  int memoryMegabytes = 0;          // not 0: the program's address space is limited to this
  int status = 0;
  int timeoutSeconds = 20;
  std::string loadError; // set: the case file is malformed, the case only reports it
};

// Reads the text of one case file. fileName is used in messages and test names.
// On success returns the cases and leaves error empty; on the first problem
// returns nothing and sets error to "fileName:LINE: what is wrong".
std::vector<Case> parseCases(const std::string &text, const std::string &fileName,
                             std::string &error);

// Reads every *.txt in dir, in name order. A malformed file, or a folder without
// case files, becomes one case that carries loadError, so that it fails loudly.
std::vector<Case> loadCaseDir(const std::string &dir);

// Turns title into [A-Za-z0-9_]: runs of other characters become one '_'.
std::string sanitizeName(const std::string &title);

// UTF-8 to CP866 for one character (a code point); -1 when it has no CP866 byte.
int cp866FromCodePoint(unsigned codePoint);

// Shows bytes readably: printable ASCII as is, line feeds as "\n" plus a real
// line break, other control bytes as \t \r \0 \xNN. With cp866 set, bytes of the
// Cyrillic CP866 ranges are shown as their UTF-8 letters; otherwise valid UTF-8
// sequences are kept and any other high byte is shown as \xNN.
std::string renderBytes(const std::string &bytes, bool cp866);

} // namespace runner
