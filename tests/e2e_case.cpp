// Reader of end-to-end case files; the format is described in cases/README.md.
#include "e2e_case.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace runner {
namespace {

// Turns the text of case files into Case records for a test runner, and failures into Case records
// that carry an error. loadCaseDir feeds each file to parseCases, which splits it into lines,
// gathers them into a Section and hands each finished Section to applySection, which fills the
// Draft. One Reader goes by reference through the whole parse and keeps the first error, so
// helpers just return false up the chain. A file yields all its cases or none. The last functions
// convert between CP866 and Unicode and make bytes printable.
struct Line {
  // A view into the text given to parseCases, without the line feed; it is valid only while that
  // text lives.
  std::string_view text;
  int number;
};

// A section header seen, with its body lines collected so far.
struct Section {
  std::string header; // text after "--- "
  // Line of the header itself, counted from 1; the body starts on the next line.
  int line = 0;
  std::vector<Line> body;
};

// Holds the state that every parsing helper shares: the first error and whether \D is allowed at
// this point.
class Reader {
public:
  Reader(const std::string &fileName) : fileName_(fileName) {}

  // Records the first problem only; later calls keep it.
  bool fail(int line, const std::string &what) {
    // Returning false each time lets callers write "return rd.fail(...)", while the empty check
    // keeps a later, consequent error from hiding the first one.
    if (error_.empty()) error_ = fileName_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }
  const std::string &error() const { return error_; }
  // readName clears this while it decodes and sets it again before it looks at the result, so a
  // failed name does not leave it off.
  bool folderAllowed = true; // \D may stand here: not in names

private:
  std::string fileName_;
  std::string error_;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Value 0 to 15 of a hex digit in either case, or -1, which readEscape also uses to mark a digit
// that lies past the end.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readEscape(std::string_view raw, size_t &i, std::string &out, Reader &rd, int line);

// Reads the repeat "\\*N{TEXT}" that starts at raw[i] into out: N copies of
// TEXT, whose escapes apply (a '}' in it is written \\x7D), on one line.
bool readRepeat(std::string_view raw, size_t &i, std::string &out, Reader &rd, int line) {
  // 64 MB, that is 67108864: the limit for the bytes one repeat may make.
  constexpr size_t largest = size_t{64} << 20;
  size_t j = i + 2, count = 0;
  // Once the count has passed the limit it stops growing, so a long run of digits cannot overflow;
  // the digits are still consumed and the size check below rejects the count.
  for (; j < raw.size() && raw[j] >= '0' && raw[j] <= '9'; ++j)
    count = count > largest ? count : count * 10 + static_cast<size_t>(raw[j] - '0');
  // j still at i + 2 means that no digit followed the star.
  if (j == i + 2 || j >= raw.size() || raw[j] != '{' || count == 0)
    return rd.fail(line, "\\* needs a count from 1 and then {TEXT}");
  std::string text;
  for (++j; j < raw.size() && raw[j] != '}' && raw[j] != '\n';) {
    if (raw[j] != '\\') {
      text += raw[j++];
      continue;
    }
    // Rejected before readEscape is called, so readEscape and readRepeat never nest deeper than
    // one repeat.
    if (j + 1 < raw.size() && raw[j + 1] == '*') return rd.fail(line, "a repeat cannot hold one");
    if (!readEscape(raw, j, text, rd, line)) return false;
  }
  if (j >= raw.size() || raw[j] != '}') return rd.fail(line, "a repeat ends with } on its line");
  // Dividing instead of multiplying avoids overflow. The size is that of the decoded text: for a
  // TEXT of 3 bytes, 67108864 / 3 allows up to 22369621 copies.
  if (text.empty() || count > largest / text.size())
    return rd.fail(line, "a repeat makes 1 byte to 64 MB");
  out.reserve(out.size() + count * text.size());
  for (size_t k = 0; k < count; ++k)
    out += text;
  // i moves, and out grows, only after the whole repeat has proved valid; it ends just past the
  // closing brace.
  i = j + 1;
  return true;
}

// Reads the escape that starts at raw[i] (a backslash) into out and moves i past it.
bool readEscape(std::string_view raw, size_t &i, std::string &out, Reader &rd, int line) {
  if (i + 1 >= raw.size()) return rd.fail(line, "backslash at the end of a line");
  char c = raw[i + 1];
  switch (c) {
  case '0':
    out += '\0';
    break;
  case 't':
    out += '\t';
    break;
  case 'r':
    out += '\r';
    break;
  case 'n':
    out += '\n';
    break;
  case '\\':
    out += '\\';
    break;
  case 'x': {
    // Each digit has its own bounds check, so "\x7" at the end of the text gives lo = -1 and an
    // error instead of a read past the end.
    int hi = i + 2 < raw.size() ? hexDigit(raw[i + 2]) : -1;
    int lo = i + 3 < raw.size() ? hexDigit(raw[i + 3]) : -1;
    if (hi < 0 || lo < 0) return rd.fail(line, "\\x needs two hex digits");
    // For \x7D this is 7 * 16 + 13 = 125, the closing brace. The four characters are skipped here,
    // since the shared step at the end skips only two.
    out += static_cast<char>(hi * 16 + lo);
    i += 4;
    return true;
  }
  case '*':
    return readRepeat(raw, i, out, rd, line);
  case 'D':
    if (!rd.folderAllowed) return rd.fail(line, "\\D cannot stand in a name");
    // Only a mark goes in here, because the folder is not known while parsing; withCaseFolder
    // later puts the real path in its place.
    out += caseFolderMark;
    break;
  default:
    return rd.fail(line, std::string("unknown escape \\") + c);
  }
  i += 2;
  return true;
}

// Decodes one UTF-8 sequence at raw[i]; returns its length, 0 when it is malformed.
size_t decodeUtf8(std::string_view raw, size_t i, unsigned &codePoint) {
  auto b = static_cast<unsigned char>(raw[i]);
  // The lead byte gives the length. ASCII, continuation bytes and the leads C0 and C1 all give 0,
  // so callers handle bytes below 0x80 themselves.
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (len == 0 || b > 0xF4 || i + len > raw.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For D0 9F that leaves 0x10, and the loop makes 0x10 << 6 | 0x1F = 0x41F.
  codePoint = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(raw[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (c & 0x3F);
  }
  // Smallest code point that needs each length, indexed by length. It rejects overlong forms: E0
  // 80 80 decodes to 0, below the 0x800 needed for three bytes.
  static constexpr unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < least[len] || codePoint > 0x10FFFF) return 0;
  // Surrogates are not characters, so UTF-8 may not encode them.
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return len;
}

// Turns body text into bytes: escapes always, UTF-8 to CP866 when cp866 is set.
bool decodeBody(std::string_view raw, int firstLine, bool cp866, std::string &out, Reader &rd) {
  int line = firstLine;
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c == '\\') {
      if (!readEscape(raw, i, out, rd, line)) return false;
    } else if (cp866 && static_cast<unsigned char>(c) >= 0x80) {
      unsigned cp = 0;
      size_t len = decodeUtf8(raw, i, cp);
      if (len == 0) return rd.fail(line, "malformed UTF-8 in stdout");
      int byte = cp866FromCodePoint(cp);
      if (byte < 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", cp);
        return rd.fail(line, std::string("character ") + hex + " has no CP866 byte here");
      }
      out += static_cast<char>(byte);
      i += len;
    } else {
      // Only real line feeds advance the line for error messages; an escaped \n stays on its line
      // of the case file.
      if (c == '\n') ++line;
      out += c;
      ++i;
    }
  }
  return true;
}

// Splits the args line on blanks; "..." holds blanks, escapes apply everywhere.
bool splitArgs(std::string_view raw, int line, std::vector<std::string> &args, Reader &rd) {
  // Quotes may open and close inside a word: a"b c"d is the single argument ab cd. Blanks and
  // quotes written as \x20 and \x22 come in through readEscape, so they neither split nor quote.
  args.clear();
  std::string word;
  // inWord is kept apart from the word's content so that "" gives an empty argument, while a run
  // of blanks gives none.
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c == ' ' && !quoted) {
      if (inWord) args.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '"') {
      quoted = !quoted;
      ++i;
    } else if (c == '\\') {
      if (!readEscape(raw, i, word, rd, line)) return false;
    } else {
      word += c;
      ++i;
    }
  }
  if (quoted) return rd.fail(line, "unclosed double quote in args");
  if (inWord) args.push_back(word);
  // Arguments are passed as NUL-terminated strings, so a NUL would cut one short. The check
  // follows decoding because escapes can make the byte.
  for (const auto &a : args)
    if (a.find('\0') != std::string::npos) return rd.fail(line, "an argument cannot hold \\0");
  return true;
}

// A path inside the case folder: relative, no empty, "." or ".." parts.
bool readName(std::string_view raw, int line, std::string &name, Reader &rd) {
  if (raw.empty()) return rd.fail(line, "a name is missing");
  // Checked on the raw text, so a blank written as \x20 is still accepted at either end.
  if (raw.front() == ' ' || raw.back() == ' ')
    return rd.fail(line, "blank at the start or end of a name (write it as \\x20)");
  name.clear();
  rd.folderAllowed = false;
  bool decoded = decodeBody(raw, line, false, name, rd);
  rd.folderAllowed = true;
  if (!decoded) return false;
  // These checks work on the decoded name, so a slash or dots written as escapes meet the same
  // rules. The name is not empty here: raw was not, and every escape allowed in it makes at least
  // one byte.
  if (name.find('\0') != std::string::npos) return rd.fail(line, "a name cannot hold \\0");
  if (name.front() == '/') return rd.fail(line, "a name must be relative: " + name);
  std::string_view rest = name;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // Empty parts cover both a doubled slash and a trailing one: "a/" leaves an empty rest after
    // the slash.
    if (part.empty() || part == "." || part == "..")
      return rd.fail(line, "bad path part in name: " + name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool readNumber(std::string_view raw, int line, int low, int high, int &value, Reader &rd) {
  // At most six digits keeps std::stoi within int, so it cannot throw. An empty text, a sign or a
  // blank is refused, while leading zeros pass.
  bool ok = !raw.empty() && raw.size() <= 6 &&
            std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) value = std::stoi(std::string(raw));
  if (!ok || value < low || value > high)
    return rd.fail(line, "expected a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", got '" + std::string(raw) + "'");
  return true;
}

// Line feeds go between lines only, so the body has none at its end unless an empty line follows:
// the lines "a" and "" give "a\n", while "a" alone gives "a".
std::string joinBody(const Section &s) {
  std::string raw;
  for (size_t k = 0; k < s.body.size(); ++k) {
    if (k > 0) raw += '\n';
    raw += s.body[k].text;
  }
  return raw;
}

bool hasName(const std::vector<FileBody> &files, const std::string &name) {
  return std::any_of(files.begin(), files.end(), [&](const FileBody &f) { return f.name == name; });
}

// A case being read, with the sections that may appear only once.
struct Draft {
  Case c;
  bool seenArgs = false, seenStdout = false, seenStderr = false, seenStatus = false,
       seenTimeout = false, seenTerminal = false, seenClosed = false, seenMemory = false;
};

// 1 when some file, folder, link or pipe of the case already has this name.
bool isMade(const Case &c, const std::string &name) {
  return hasName(c.files, name) || hasName(c.links, name) ||
         std::find(c.dirs.begin(), c.dirs.end(), name) != c.dirs.end() ||
         std::find(c.fifos.begin(), c.fifos.end(), name) != c.fifos.end();
}

// Applies one finished section to the case.
bool applySection(Draft &d, const Section &s, Reader &rd) {
  Case &c = d.c;
  std::string_view header = s.header;
  size_t blank = header.find(' ');
  std::string_view word = header.substr(0, blank);
  std::string_view arg = blank == std::string_view::npos ? "" : header.substr(blank + 1);
  // Tells a header with no argument from one with an empty argument, such as a word followed by a
  // single blank; noArg refuses the latter.
  bool hasArg = blank != std::string_view::npos;
  std::string raw = joinBody(s);
  int bodyLine = s.line + 1;

  // Empty lines are let through, so sections without a body may be set apart by blank lines.
  auto noBody = [&]() {
    for (const Line &l : s.body)
      if (!l.text.empty()) return rd.fail(l.number, "section '" + s.header + "' takes no body");
    return true;
  };
  auto noArg = [&]() {
    return !hasArg || rd.fail(s.line, "section '" + std::string(word) + "' takes no name");
  };
  // Sets the flag as it checks, so each section must call it just once.
  auto once = [&](bool &seen) {
    if (seen) return rd.fail(s.line, "section '" + s.header + "' repeats an earlier one");
    seen = true;
    return true;
  };
  auto fileSection = [&](std::vector<FileBody> &into, const std::string &name) {
    // Files to create share one set of names with folders, links and pipes. Expected files are
    // compared only with each other, so a case may both supply a file and expect the same name
    // afterwards.
    if (&into == &c.files ? isMade(c, name) : hasName(into, name))
      return rd.fail(s.line, "'" + name + "' named twice");
    FileBody f{name, {}};
    if (!decodeBody(raw, bodyLine, false, f.bytes, rd)) return false;
    into.push_back(std::move(f));
    return true;
  };

  if (word == "args") {
    if (!noArg() || !once(d.seenArgs)) return false;
    // A blank line after the arguments counts too, since joinBody turns it into a line feed.
    if (raw.find('\n') != std::string::npos) return rd.fail(s.line, "args must be one line");
    return splitArgs(raw, bodyLine, c.args, rd);
  }
  if (word == "source" || word == "file") {
    // 'source' is a 'file' section with a fixed name, so a second 'source' or a 'file in.htm' is
    // caught as a duplicate name.
    std::string name = "in.htm";
    if (word == "source" ? !noArg() : !readName(arg, s.line, name, rd)) return false;
    return fileSection(c.files, name);
  }
  if (word == "dir" || word == "fifo") {
    std::string name;
    if (!readName(arg, s.line, name, rd) || !noBody()) return false;
    if (isMade(c, name)) return rd.fail(s.line, "'" + name + "' named twice");
    (word == "dir" ? c.dirs : c.fifos).push_back(name);
    return true;
  }
  if (word == "link") {
    FileBody link;
    if (!readName(arg, s.line, link.name, rd)) return false;
    if (isMade(c, link.name)) return rd.fail(s.line, "'" + link.name + "' named twice");
    if (!decodeBody(raw, bodyLine, false, link.bytes, rd)) return false;
    // The explicit length 2 puts the NUL into the search set; without it the string would end
    // before the NUL.
    if (link.bytes.empty() || link.bytes.find_first_of(std::string("\n\0", 2)) != std::string::npos)
      return rd.fail(bodyLine, "a link's target is one line, not empty");
    c.links.push_back(std::move(link));
    return true;
  }
  if (word == "closed") {
    if (!once(d.seenClosed) || !noBody()) return false;
    // Blanks are skipped, so "12" and "1 2" mean the same. Each digit is looked up among those
    // already taken, which refuses repeats.
    for (char fd : arg) {
      if (fd == ' ') continue;
      if (fd < '0' || fd > '2' ||
          std::find(c.closedFds.begin(), c.closedFds.end(), fd - '0') != c.closedFds.end())
        return rd.fail(s.line, "'closed' takes some of 0, 1 and 2, each once");
      c.closedFds.push_back(fd - '0');
    }
    if (c.closedFds.empty()) return rd.fail(s.line, "'closed' takes some of 0, 1 and 2, each once");
    return true;
  }
  // 'no output' is matched by the whole header, as its first word is just "no". Both forms share
  // outputChecked, so a case holds only one of them.
  if (word == "output" || header == "no output") {
    bool isOutput = word == "output";
    if ((isOutput && !noArg()) || !once(c.outputChecked) || (!isOutput && !noBody())) return false;
    if (hasName(c.expects, "out.htm")) return rd.fail(s.line, "out.htm is already expected");
    // emplace makes the optional present even for an empty body, which keeps "the output is empty"
    // apart from "no output", where it stays unset.
    if (isOutput && !decodeBody(raw, bodyLine, false, c.output.emplace(), rd)) return false;
    return true;
  }
  if (word == "expect") {
    std::string name;
    if (!readName(arg, s.line, name, rd)) return false;
    // The same conflict is checked in the 'output' branch, so it is found whichever section comes
    // first; 'expect' and 'absent' check each other in the same way.
    if (name == "out.htm" && c.outputChecked)
      return rd.fail(s.line, "out.htm is checked by 'output' or 'no output'");
    if (std::find(c.absents.begin(), c.absents.end(), name) != c.absents.end())
      return rd.fail(s.line, "'" + name + "' named twice");
    return fileSection(c.expects, name);
  }
  if (word == "absent") {
    std::string name;
    if (!readName(arg, s.line, name, rd) || !noBody()) return false;
    if (name == "out.htm") return rd.fail(s.line, "out.htm is checked by 'output' or 'no output'");
    if (hasName(c.expects, name) ||
        std::find(c.absents.begin(), c.absents.end(), name) != c.absents.end())
      return rd.fail(s.line, "'" + name + "' named twice");
    c.absents.push_back(name);
    return true;
  }
  if (word == "stdin") {
    if (!noArg()) return false;
    // Presence marks the section as seen, so even an empty 'stdin' cannot be followed by another.
    if (c.input) return rd.fail(s.line, "section 'stdin' repeats an earlier one");
    return decodeBody(raw, bodyLine, false, c.input.emplace(), rd);
  }
  if (word == "stdout") {
    if (!noArg() || !once(d.seenStdout)) return false;
    // The body is kept in two forms: converted to CP866 and as written. The letter U+041F becomes
    // the byte 8F in stdoutBytes and stays D0 9F in stdoutText.
    return decodeBody(raw, bodyLine, true, c.stdoutBytes, rd) &&
           decodeBody(raw, bodyLine, false, c.stdoutText, rd);
  }
  if (word == "stderr") {
    if (!noArg() || !once(d.seenStderr)) return false;
    return decodeBody(raw, bodyLine, false, c.stderrBytes, rd);
  }
  if (word == "memory") {
    if (!once(d.seenMemory) || !noBody()) return false;
    return readNumber(arg, s.line, 16, 65536, c.memoryMegabytes, rd);
  }
  if (word == "terminal") {
    if (!noArg() || !once(d.seenTerminal) || !noBody()) return false;
    c.terminal = true;
    return true;
  }
  if (word == "status" || word == "timeout") {
    bool isStatus = word == "status";
    if (!once(isStatus ? d.seenStatus : d.seenTimeout) || !noBody()) return false;
    return isStatus ? readNumber(arg, s.line, 0, 255, c.status, rd)
                    : readNumber(arg, s.line, 1, 3600, c.timeoutSeconds, rd);
  }
  return rd.fail(s.line, "unknown section '" + s.header + "'");
}

// Splits text into lines; a final line feed does not start another line.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 1;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    lines.push_back({text.substr(0, lf), number++});
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

} // namespace

std::string withCaseFolder(std::string text, const std::string &folder) {
  for (size_t at = 0; (at = text.find(caseFolderMark, at)) != std::string::npos;
       at += folder.size())
    text.replace(at, caseFolderMark.size(), folder);
  return text;
}

std::vector<Case> parseCases(const std::string &text, const std::string &fileName,
                             std::string &error) {
  Reader rd(fileName);
  std::string stem = std::filesystem::path(fileName).stem().string();
  std::vector<Case> cases;
  std::optional<Draft> draft;
  std::optional<Section> section;

  // Closes the open section and, with endCase, the open case.
  auto finish = [&](bool endCase) {
    // An open section implies an open draft, because a section header before the first case is
    // refused; that makes *draft valid here.
    if (section && !applySection(*draft, *section, rd)) return false;
    section.reset();
    if (endCase && draft) {
      cases.push_back(std::move(draft->c));
      draft.reset();
    }
    return true;
  };

  std::vector<Line> lines = splitLines(text);
  bool ok = true;
  // This pass runs over the whole file before any parsing, so a tab or CR is reported ahead of any
  // other problem, wherever it stands.
  for (const Line &l : lines) {
    if (l.text.find('\t') != std::string_view::npos)
      ok = rd.fail(l.number, "literal tab; write \\t");
    if (l.text.find('\r') != std::string_view::npos)
      ok = rd.fail(l.number, "literal CR; write \\r");
  }
  for (size_t k = 0; ok && k < lines.size(); ++k) {
    const Line &l = lines[k];
    if (startsWith(l.text, "===")) {
      // The min keeps substr from throwing on a bare "===", which is shorter than 4; the next
      // check then reports it.
      std::string_view title = l.text.substr(std::min<size_t>(4, l.text.size()));
      if (!startsWith(l.text, "=== ") || title.find_first_not_of(' ') == std::string_view::npos) {
        ok = rd.fail(l.number, "a case needs '=== title'");
        break;
      }
      // The previous case must be closed before a new draft replaces it, and before cases.size()
      // is used for the number below.
      if (!(ok = finish(true))) break;
      draft.emplace();
      Case &c = draft->c;
      c.title = std::string(title);
      char index[16];
      // The number starts at 001 and keeps test names distinct when titles repeat: the second case
      // of basic.txt, titled "Empty file", becomes basic_002_Empty_file.
      std::snprintf(index, sizeof index, "_%03zu_", cases.size() + 1);
      c.testName = sanitizeName(stem) + index + sanitizeName(c.title);
      c.where = fileName + ":" + std::to_string(l.number);
    } else if (startsWith(l.text, "---")) {
      if (!startsWith(l.text, "--- ") || l.text.size() == 4) {
        ok = rd.fail(l.number, "a section needs '--- name'");
        break;
      }
      if (!draft) {
        ok = rd.fail(l.number, "section before the first case");
        break;
      }
      if (!(ok = finish(false))) break;
      section = Section{std::string(l.text.substr(4)), l.number, {}};
    } else if (section) {
      // Any line that starts with --- or === was taken as a header above, so body text that starts
      // so must escape a character, as in \x2D--.
      section->body.push_back(l);
    } else if (draft && !l.text.empty()) {
      ok = rd.fail(l.number, "text between the title and the first section");
    }
  }
  // No header follows the last section, so it and its case are closed here.
  if (ok) ok = finish(true);
  if (ok && cases.empty()) ok = rd.fail(1, "no cases in the file");
  error = rd.error();
  // Cases read before the error are dropped, so a broken file gives no partial set.
  if (!ok) cases.clear();
  return cases;
}

std::vector<Case> loadCaseDir(const std::string &dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields an empty range instead of an exception;
  // ec is examined after the loop.
  for (const auto &entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".txt" && entry.is_regular_file())
      paths.push_back(entry.path());
  // Directory order is unspecified; sorting gives the cases a stable order.
  std::sort(paths.begin(), paths.end());

  std::vector<Case> all;
  // Puts a problem into the list as a case with loadError set, so that it reaches the caller
  // instead of looking like a folder with fewer cases.
  auto broken = [&](const std::string &name, const std::string &why) {
    Case c;
    c.title = name;
    c.testName = name;
    c.where = dir;
    c.loadError = why;
    all.push_back(std::move(c));
  };
  if (ec || paths.empty()) {
    broken("no_case_files", "no *.txt case files in " + dir + (ec ? ": " + ec.message() : ""));
    return all;
  }
  for (const fs::path &p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    std::vector<Case> cases =
        in ? parseCases(text.str(), p.filename().string(), error) : std::vector<Case>{};
    if (!in) error = p.string() + ": cannot be read";
    // Number 000 cannot clash with a parsed case, as parseCases counts from 001.
    if (!error.empty()) broken(sanitizeName(p.stem().string()) + "_000_case_file_error", error);
    for (Case &c : cases)
      all.push_back(std::move(c));
  }
  return all;
}

std::string sanitizeName(const std::string &title) {
  // A run of other characters becomes one underscore, written only when a kept character follows,
  // so none is added at either end: " a--b!" gives "a_b".
  std::string name;
  bool gap = false;
  for (char c : title) {
    bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '_';
    gap = false;
    name += c;
  }
  return name.empty() ? "untitled" : name;
}

int cp866FromCodePoint(unsigned codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  // CP866 splits the Russian letters: U+0410 to U+043F start at 0x80, and U+0440 to U+044F
  // continue at 0xE0, after a gap of other characters.
  if (codePoint >= 0x410 && codePoint <= 0x43F) return static_cast<int>(codePoint - 0x410 + 0x80);
  if (codePoint >= 0x440 && codePoint <= 0x44F) return static_cast<int>(codePoint - 0x440 + 0xE0);
  if (codePoint == 0x401) return 0xF0;
  if (codePoint == 0x451) return 0xF1;
  return -1;
}

// UTF-8 of the letter that a CP866 byte stands for; 0 when the byte is not one.
static unsigned codePointFromCp866(unsigned char b) {
  // Inverse of cp866FromCodePoint for bytes from 0x80; other bytes give 0, which renderBytes shows
  // in hex.
  if (b >= 0x80 && b <= 0xAF) return 0x410 + (b - 0x80);
  if (b >= 0xE0 && b <= 0xEF) return 0x440 + (b - 0xE0);
  if (b == 0xF0) return 0x401;
  if (b == 0xF1) return 0x451;
  return 0;
}

std::string renderBytes(const std::string &bytes, bool cp866) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    // The line feed appears as an escape and also breaks the line. The backslash is doubled below
    // so that a real one cannot be mistaken for an escape.
    if (b == '\n')
      out += "\\n\n";
    else if (b == '\t')
      out += "\\t";
    else if (b == '\r')
      out += "\\r";
    else if (b == '\0')
      out += "\\0";
    else if (b == '\\')
      out += "\\\\";
    else if (b >= 0x20 && b < 0x7F)
      out += static_cast<char>(b);
    else if (b < 0x80)
      out += hex;
    else if (cp866) {
      unsigned cp = codePointFromCp866(b);
      if (cp == 0)
        out += hex;
      else {
        // These letters lie between U+0401 and U+0451, so two UTF-8 bytes suffice: 0x41F gives
        // 0xC0 | 0x10 = D0 and 0x80 | 0x1F = 9F.
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    } else {
      unsigned cp = 0;
      size_t len = decodeUtf8(bytes, i, cp);
      if (len == 0)
        out += hex;
      else
        out.append(bytes, i, len);
      // A malformed byte is shown in hex and skipped alone, so decoding resumes at the very next
      // byte; continue avoids the extra step at the loop's end.
      i += len == 0 ? 1 : len;
      continue;
    }
    ++i;
  }
  return out;
}

} // namespace runner
