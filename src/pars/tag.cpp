// The command table, splitting a tag text into command word and parameters,
// checking them, and resolving parameter values.
#include <cstdint>
#include <cstring>

#include "main/settings.h"
#include "out/out.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"
#include "vars/vars.h"

constexpr TagCommand commandTable[commandCount] = {
    {"*", paramLiteral, paramNone},    {"error", paramLiteral, paramNone},
    {"exec", paramAny, paramAny},      {"define", paramName, paramAny},
    {"load", paramName, paramAny},     {"undef", paramName, paramNone},
    {"ifdef", paramName, paramNone},   {"ifndef", paramName, paramNone},
    {"ifexists", paramAny, paramNone}, {"ifnexists", paramAny, paramNone},
    {"else", paramNone, paramNone},    {"endif", paramNone, paramNone},
    {"insert", paramAny, paramNone},   {"import", paramAny, paramNone},
    {"value", paramName, paramNone},   {"translate", paramName, paramNone}};

int commandIndex = -1;
char *param1Text = nullptr;
char *param2Text = nullptr;
int param1Kind = paramNone;
int param2Kind = paramNone;

// The closer of each opening quote character, 0 for every other byte.
struct QuoteClosers {
  unsigned char closer[256]{};
  constexpr QuoteClosers() {
    closer['"'] = '"';
    closer['\''] = '\'';
    closer['('] = ')';
    closer['['] = ']';
    closer['{'] = '}';
  }
};
static constexpr QuoteClosers quoteClosers;

unsigned char stClosingQuote(unsigned char c) {
  return quoteClosers.closer[c];
}

// Skips blanks: every byte but NUL that is at most 32 as a signed byte, so
// also the bytes from 128 up.
static char *stSkipBlanks(char *p) {
  while (*p != 0 && static_cast<signed char>(*p) <= 32)
    ++p;
  return p;
}

// The end of the token at `p`: just past the closer of a literal, or the
// first byte from 0 to 32 of a bare word. Null for a literal whose closer is
// missing before the end of the text.
static char *stTokenEnd(char *p) {
  if (unsigned char closer = stClosingQuote(static_cast<unsigned char>(*p))) {
    char *q = std::strchr(p + 1, closer);
    return q ? q + 1 : nullptr;
  }
  while (static_cast<unsigned char>(*p) > 32)
    ++p;
  return p;
}

// Cuts the parameter that runs from `start` to `end` in place.
static void stCutParam(char *start, char *end, char **text, int *kind) {
  if (stClosingQuote(static_cast<unsigned char>(*start))) {
    *text = start + 1;
    *kind = paramLiteral;
    end[-1] = 0;
  } else {
    *text = start;
    *kind = *start != 0 ? paramName : paramNone;
    *end = 0;
  }
}

// The command words in a table of 32 slots, found by a hash of the length
// and the first and last bytes, the next slots taken in turn on a collision.
// A word is compared with one row, seldom two.
constexpr int commandSlots = 32;
constexpr std::size_t stWordLength(const char *s) {
  std::size_t n = 0;
  while (s[n])
    ++n;
  return n;
}
constexpr unsigned stCommandHash(const char *word, std::size_t length) {
  // With these factors the sixteen words take one slot each but for one
  // collision.
  return (static_cast<unsigned char>(word[0]) + 5u * static_cast<unsigned char>(word[length - 1]) +
          4u * static_cast<unsigned>(length)) &
         (commandSlots - 1);
}
struct CommandSlots {
  signed char row[commandSlots]{};
  std::size_t length[commandCount]{};
  constexpr CommandSlots() {
    for (signed char &r : row)
      r = -1;
    for (int i = 0; i < commandCount; ++i) {
      const char *name = commandTable[i].name;
      length[i] = stWordLength(name);
      unsigned h = stCommandHash(name, length[i]);
      while (row[h] >= 0)
        h = (h + 1) & (commandSlots - 1);
      row[h] = static_cast<signed char>(i);
    }
  }
};
static constexpr CommandSlots commandSlotTable;

// 1 when the `length` bytes at `a` and at `b` agree, `length` from the size
// of `Word` to twice it: two words that overlap in the middle, compared at
// once.
template <class Word> static int stSameEnds(const char *a, const char *b, std::size_t length) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&a1, a + length - sizeof a1, sizeof a1);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&b1, b + length - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// 1 when the `length` bytes at `a` and at `b` agree, `length` from 1 to 16,
// without a branch on every byte.
static int stSameBytes(const char *a, const char *b, std::size_t length) {
  if (length >= 8) return stSameEnds<std::uint64_t>(a, b, length);
  if (length >= 4) return stSameEnds<std::uint32_t>(a, b, length);
  return a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1];
}

// The row of the command word `word`, `length` bytes long; -1 when there is
// none.
static int stFindCommand(const char *word, std::size_t length) {
  if (length == 0) return -1;
  for (unsigned h = stCommandHash(word, length);; h = (h + 1) & (commandSlots - 1)) {
    int i = commandSlotTable.row[h];
    if (i < 0) return -1;
    if (commandSlotTable.length[i] == length && stSameBytes(commandTable[i].name, word, length))
      return i;
  }
}

static int stKindFits(int expected, int actual) {
  return expected == paramAny ? actual != paramNone : actual == expected;
}

int stCheckTag() {
  char *word = stSkipBlanks(tagBuffer);
  char *wordEnd = stTokenEnd(word);
  if (!wordEnd) wordEnd = word + std::strlen(word);
  commandIndex = -1;
  char *scan = wordEnd;
  if (*wordEnd != 0) {
    *wordEnd = 0;
    ++scan;
  }
  commandIndex = stFindCommand(word, static_cast<std::size_t>(wordEnd - word));
  if (commandIndex < 0) {
    shdReport(shdErrUnknownTag, "pars|stCheckTag", word);
    return 0;
  }

  char *start1 = stSkipBlanks(scan);
  char *end1 = stTokenEnd(start1);
  char *start2 = end1 ? stSkipBlanks(end1) : nullptr;
  char *end2 = start2 ? stTokenEnd(start2) : nullptr;
  if (!end2) {
    // A literal without its closer can only follow a bare first parameter
    // that holds a quote character, which is no valid name.
    if (end1)
      stCutParam(start1, end1, &param1Text, &param1Kind);
    else
      param1Text = start1;
    shdReport(shdErrBadName, "pars|stCheckTag", param1Text);
    return 0;
  }

  stCutParam(start1, end1, &param1Text, &param1Kind);
  if (*stSkipBlanks(end2) != 0) {
    shdReport(shdErrParams, "pars|stCheckTag");
    return 0;
  }
  stCutParam(start2, end2, &param2Text, &param2Kind);

  const TagCommand &row = commandTable[commandIndex];
  if (!stKindFits(row.param1Expected, param1Kind) || !stKindFits(row.param2Expected, param2Kind)) {
    shdReport(shdErrParams, "pars|stCheckTag");
    return 0;
  }
  if (param1Kind == paramName && !varsIsValidName(param1Text)) {
    shdReport(shdErrBadName, "pars|stCheckTag", param1Text);
    return 0;
  }
  if (param2Kind == paramName && !varsIsValidName(param2Text)) {
    shdReport(shdErrBadName, "pars|stCheckTag", param2Text);
    return 0;
  }
  return 1;
}

const char *stParam1Value() {
  return param1Kind == paramName ? varsGetValue(param1Text) : param1Text;
}

const char *stParam2Value() {
  return param2Kind == paramName ? varsGetValue(param2Text) : param2Text;
}

int stListFile(const char *fileName) {
  if (RunSettings.fileList) {
    shdPrint("#");
    shdPrint(commandTable[commandIndex].name);
    shdPrint("\t");
    shdPrint(fileName);
    shdPrint("\n");
  }
  return outAddDependency(fileName);
}
