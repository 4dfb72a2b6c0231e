// Test support for the tag tests and the fuzz target fuzz_tag: the
// scanner's rule for where a tag ends, written plainly, and the current
// tag as parsCheckTag or parsSplitTag left it, taken out of the run state
// so that two cuts can be compared. Not part of the program.
#pragma once

#include <cstddef>
#include <string>

#include "pars/pars_internal.h"

// Where the scanner ends a tag whose text starts at `s`: the first '>'
// outside a quoted section, or `end` when there is none.
inline const unsigned char *tagModelEnd(const unsigned char *s, const unsigned char *end) {
  unsigned char closer = 0;
  for (; s < end; ++s) {
    if (closer) {
      if (*s == closer) closer = 0;
    } else if (unsigned char q = parsClosingQuote(*s)) {
      closer = q;
    } else if (*s == '>') {
      break;
    }
  }
  return s;
}

// The current tag: its command and, for each parameter, its kind, its text
// up to the first NUL and the length the cut gave it.
struct TagModelCut {
  int command;
  int kinds[2];
  std::string texts[2];
  std::size_t lengths[2];
};

inline TagModelCut tagModelCurrent() {
  TagModelCut cut{pars.commandIndex, {}, {}, {}};
  for (int i = 0; i < 2; ++i) {
    cut.kinds[i] = pars.param[i].kind;
    cut.texts[i] = pars.param[i].text;
    cut.lengths[i] = pars.param[i].length;
  }
  return cut;
}

// 1 when two cuts give the same command, kinds and texts, each length
// being that of its text.
inline int tagModelSameCut(const TagModelCut &a, const TagModelCut &b) {
  if (a.command != b.command) return 0;
  for (int i = 0; i < 2; ++i)
    if (a.kinds[i] != b.kinds[i] || a.texts[i] != b.texts[i] || a.lengths[i] != a.texts[i].size() ||
        b.lengths[i] != b.texts[i].size())
      return 0;
  return 1;
}
