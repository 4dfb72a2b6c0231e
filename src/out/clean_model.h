// A plain model of the output unit's rules, for the unit test (clean_test.cpp)
// and the fuzz target (fuzz/fuzz_clean.cpp) that hold the unit to them; no
// part of the program, and sharing nothing with clean.cpp. It is written as
// the rules read: the marker window is a string of the newest tracked bytes,
// every sum is recomputed at every byte and the rows are tried in order.
// The open blocks are a stack, innermost last: a closing marker ends the
// innermost block when it is of its kind, and inside any block but PRE no
// other marker does anything.
// With `fold` ("-fold") no run of blanks is dropped before '<' and TEXTAREA
// is a block too; with `noClean` every byte is written as it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct CleanModel {
  enum Block { comment, pre, script, xmp, textarea };
  struct Marker {
    const char *text;
    bool opens;    // opens its block, or else closes it
    Block block;   // the kind of block it opens or closes
    bool foldOnly; // counts with "-fold" only
  };
  static constexpr Marker markers[] = {
      {"<!--", true, comment, false},      {"-->", false, comment, false},
      {"<PRE", true, pre, false},          {"</PRE>", false, pre, false},
      {"<SCRIPT", true, script, false},    {"</SCRIPT>", false, script, false},
      {"<XMP", true, xmp, false},          {"</XMP>", false, xmp, false},
      {"<TEXTAREA", true, textarea, true}, {"</TEXTAREA>", false, textarea, true}};
  static constexpr std::size_t windowSize = 11; // the longest marker

  bool noClean = false;
  bool fold = false;
  long limit = 1L << 30; // the output limit
  long count = 0;        // bytes counted against it, the one over it too
  std::string written;   // the bytes written

  std::vector<Block> open; // the open protected blocks, innermost last
  bool afterGt = false;    // the last non-blank byte outside protection was '>'
  bool blank = true;       // a blank came after the last non-blank byte
  std::string window;      // the newest tracked bytes, in upper case, oldest first

  // What the bytes reached, so that a test can show that its inputs reach
  // the paths it compares: markers recognised, markers recognised after an
  // earlier row's sum matched as well, TEXTAREA markers recognised, and
  // markers recognised inside a block that do nothing there (a closing
  // marker of another kind, an opening one inside a block but PRE).
  int recognised = 0;
  int laterRowWon = 0;
  int textareaMarkers = 0;
  int ignoredInBlock = 0;

  // Takes one byte as the unit's outPutChar does: false when a byte would
  // reach the limit, and then nothing of this byte changes the state.
  bool put(unsigned char c) {
    if (noClean) return write(c);
    if (!open.empty()) {
      if (!write(c)) return false;
      track(c);
      return true;
    }
    if (c < 32) c = ' ';
    if (c == ' ') {
      if (!afterGt && !blank && !write(' ')) return false;
      blank = true;
    } else {
      if (afterGt && blank && (c != '<' || fold) && !write(' ')) return false;
      if (!write(c)) return false;
      afterGt = c == '>';
      blank = false;
    }
    track(c);
    return true;
  }

private:
  bool write(unsigned char c) {
    if (++count > limit) return false;
    written += static_cast<char>(c);
    return true;
  }

  static int sumOf(const std::string &s) {
    int sum = 0;
    for (unsigned char c : s)
      sum += c;
    return sum;
  }

  void track(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    window += static_cast<char>(c);
    if (window.size() > windowSize) window.erase(0, 1);
    bool sumSeen = false;
    for (const Marker &m : markers) {
      if (m.foldOnly && !fold) continue;
      std::string text = m.text;
      std::string tail =
          window.size() >= text.size() ? window.substr(window.size() - text.size()) : window;
      if (sumOf(tail) != sumOf(text)) continue;
      if (tail != text) {
        sumSeen = true;
        continue;
      }
      // The first row whose sum and text both match wins; the bytes of one
      // marker never count toward the next.
      ++recognised;
      if (sumSeen) ++laterRowWon;
      if (m.foldOnly) ++textareaMarkers;
      window.clear();
      if (open.empty()) {
        if (m.opens) open.push_back(m.block);
      } else if (m.opens ? open.back() != pre : open.back() != m.block) {
        ++ignoredInBlock;
      } else if (m.opens) {
        open.push_back(m.block);
      } else {
        open.pop_back();
      }
      return;
    }
  }
};
