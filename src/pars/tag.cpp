// The command table, splitting a tag text into command word and parameters,
// checking them, and resolving parameter values.
#include <cstddef>
#include <cstring>
#include <initializer_list>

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
    {"value", paramName, paramNone},   {"translate", paramName, paramNone},
    {"capture", paramAny, paramAny}};

// The closer of each opening quote character, 0 for every other byte.
struct QuoteClosers {
  unsigned char closer[256]{};
  constexpr QuoteClosers() {
    for (const char *pair : {"\"\"", "''", "()", "[]", "{}"})
      closer[static_cast<unsigned char>(pair[0])] = static_cast<unsigned char>(pair[1]);
  }
};
static constexpr QuoteClosers quoteClosers;

unsigned char parsClosingQuote(unsigned char c) {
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
  if (unsigned char closer = parsClosingQuote(static_cast<unsigned char>(*p))) {
    char *q = std::strchr(p + 1, closer);
    return q ? q + 1 : nullptr;
  }
  while (static_cast<unsigned char>(*p) > 32)
    ++p;
  return p;
}

// The kind of the parameter that starts at `start`: a literal by its opening
// quote, a name, or none at the end of the text.
static int stKindOf(const char *start) {
  if (parsClosingQuote(static_cast<unsigned char>(*start))) return paramLiteral;
  return *start != 0 ? paramName : paramNone;
}

// Cuts the parameter that runs from `start` to `end` in place.
static void stCutParam(char *start, char *end, TagParam *param) {
  param->kind = stKindOf(start);
  if (param->kind == paramLiteral) {
    param->text = start + 1;
    end[-1] = 0;
    param->length = static_cast<std::size_t>(end - 1 - param->text);
  } else {
    param->text = start;
    *end = 0;
    param->length = static_cast<std::size_t>(end - start);
  }
}

// The lengths of the command words, in the table's order.
struct CommandLengths {
  std::size_t length[commandCount]{};
  constexpr CommandLengths() {
    for (int i = 0; i < commandCount; ++i)
      while (commandTable[i].name[length[i]] != 0)
        ++length[i];
  }
};
static constexpr CommandLengths commandLengths;

// The row of the command word `word`, `length` bytes long; -1 when there is
// none.
static int stFindCommand(const char *word, std::size_t length) {
  for (int i = 0; i < commandCount; ++i)
    if (commandLengths.length[i] == length && std::memcmp(commandTable[i].name, word, length) == 0)
      return i;
  return -1;
}

static int stKindFits(int expected, int actual) {
  return expected == paramAny ? actual != paramNone : actual == expected;
}

ShdTag parsCurrentTag(int ended) {
  return {pars.tagBuffer, pars.tagLength, ended};
}

// Reports a tag that fails the check, whose text stays as it stood, and
// returns 0; the message's value is the `length` bytes at `value`.
static int stTagFail(int code, const char *value = nullptr, std::size_t length = 0) {
  pars.tagLength = std::strlen(pars.tagBuffer);
  shdReportTag(code, "pars|stCheckTag", parsCurrentTag(1), value, length);
  return 0;
}

// The tag is checked as it stands, and cut only once it has passed.
int parsCheckTag() {
  char *word = stSkipBlanks(pars.tagBuffer);
  char *wordEnd = stTokenEnd(word);
  if (!wordEnd) wordEnd = word + std::strlen(word);
  auto wordLength = static_cast<std::size_t>(wordEnd - word);
  pars.commandIndex = stFindCommand(word, wordLength);
  if (pars.commandIndex < 0) return stTagFail(shdErrUnknownTag, word, wordLength);

  char *start1 = stSkipBlanks(*wordEnd != 0 ? wordEnd + 1 : wordEnd);
  char *end1 = stTokenEnd(start1);
  char *start2 = end1 ? stSkipBlanks(end1) : nullptr;
  char *end2 = start2 ? stTokenEnd(start2) : nullptr;
  if (!end2) {
    // A literal without its closer can only follow a bare first parameter
    // that holds a quote character, which is no valid name.
    if (!end1) return stTagFail(shdErrBadName, start1, std::strlen(start1));
    int literal = stKindOf(start1) == paramLiteral;
    return stTagFail(shdErrBadName, start1 + literal,
                     static_cast<std::size_t>(end1 - start1 - 2 * literal));
  }
  char *rest = stSkipBlanks(end2);
  if (*rest != 0) return stTagFail(shdErrParams);

  const TagCommand &row = commandTable[pars.commandIndex];
  int kind1 = stKindOf(start1);
  int kind2 = stKindOf(start2);
  if (!stKindFits(row.param1Expected, kind1) || !stKindFits(row.param2Expected, kind2))
    return stTagFail(shdErrParams);
  auto length1 = static_cast<std::size_t>(end1 - start1);
  auto length2 = static_cast<std::size_t>(end2 - start2);
  if (kind1 == paramName && !varsIsValidSizedName(start1, length1))
    return stTagFail(shdErrBadName, start1, length1);
  if (kind2 == paramName && !varsIsValidSizedName(start2, length2))
    return stTagFail(shdErrBadName, start2, length2);

  pars.tagLength = static_cast<std::size_t>(rest - pars.tagBuffer);
  *wordEnd = 0;
  stCutParam(start1, end1, &pars.param[0]);
  stCutParam(start2, end2, &pars.param[1]);
  return 1;
}

// Byte classes of the one-pass split: name bytes, the other bytes of a bare
// word, blanks from 1 to 32, opening quotes, '>' and the rest. Bytes from
// 128 up are blanks between tokens but belong to a bare word, and a quote
// character inside a bare word opens a quoted section for the scanner but
// not for the tokenizer: both leave the split to parsCheckTag, as does a bare
// parameter that is no valid name.
enum SplitClass : unsigned char {
  splitName = 0,
  splitWord,
  splitBlank,
  splitQuote,
  splitEnd,
  splitOther
};
struct SplitClasses {
  unsigned char cls[256]{};
  constexpr SplitClasses() {
    for (int c = 0; c < 256; ++c)
      cls[c] = c == 0 || c >= 128 ? splitOther : c <= 32 ? splitBlank : splitWord;
    for (int c = 'A'; c <= 'Z'; ++c)
      cls[c] = cls[c + 32] = splitName;
    for (int c = '0'; c <= '9'; ++c)
      cls[c] = splitName;
    cls[static_cast<unsigned char>('_')] = splitName;
    for (unsigned char c : {'"', '\'', '(', '[', '{'})
      cls[c] = splitQuote;
    cls[static_cast<unsigned char>('>')] = splitEnd;
  }
};
static constexpr SplitClasses splitClasses;

// The split looks at most this many bytes of a tag's text, copied to the
// tag buffer (which holds at least 1 KB) with a NUL after them, so that its
// loops need no bound: a NUL ends every run. The copy has a fixed size
// wherever the run is long enough, which the compiler makes a few vector
// moves. Longer tags take the byte path.
constexpr std::size_t splitWindow = 128;

static unsigned char *stSkipSplitBlanks(unsigned char *s) {
  while (splitClasses.cls[*s] == splitBlank)
    ++s;
  return s;
}

// The end of the bare word at `s`, made of bytes up to class `last`, or
// null when it does not end in a blank or the '>'.
static unsigned char *stSplitWordEnd(unsigned char *s, unsigned char last) {
  while (splitClasses.cls[*s] <= last)
    ++s;
  unsigned char k = splitClasses.cls[*s];
  return k == splitBlank || k == splitEnd ? s : nullptr;
}

const unsigned char *parsSplitTag(const unsigned char *s, const unsigned char *end) {
  auto *text = reinterpret_cast<unsigned char *>(pars.tagBuffer);
  std::size_t window = splitWindow;
  if (static_cast<std::size_t>(end - s) >= splitWindow)
    std::memcpy(text, s, splitWindow);
  else
    std::memcpy(text, s, window = static_cast<std::size_t>(end - s));
  text[window] = 0;
  unsigned char *word = stSkipSplitBlanks(text);
  unsigned char *wordEnd = stSplitWordEnd(word, splitWord);
  if (!wordEnd || wordEnd == word) return nullptr;
  unsigned char *from[2] = {nullptr, nullptr}, *to[2] = {nullptr, nullptr};
  int kinds[2] = {paramNone, paramNone};
  int count = 0;
  unsigned char *p = wordEnd;
  for (;;) {
    p = stSkipSplitBlanks(p);
    unsigned char k = splitClasses.cls[*p];
    if (k == splitEnd) break;
    if (count == 2 || k == splitOther) return nullptr;
    from[count] = p;
    if (k == splitQuote) {
      ++from[count];
      p = static_cast<unsigned char *>(std::memchr(
          p + 1, parsClosingQuote(*p), static_cast<std::size_t>(text + window - p - 1)));
      if (!p) return nullptr;
      to[count] = p++;
      kinds[count++] = paramLiteral;
    } else {
      // A name: name bytes, the first of them no digit.
      if (*p <= '9' || !(p = stSplitWordEnd(p, splitName))) return nullptr;
      to[count] = p;
      kinds[count++] = paramName;
    }
  }
  int row =
      stFindCommand(reinterpret_cast<const char *>(word), static_cast<std::size_t>(wordEnd - word));
  if (row < 0 || !stKindFits(commandTable[row].param1Expected, kinds[0]) ||
      !stKindFits(commandTable[row].param2Expected, kinds[1]))
    return nullptr;
  // An absent parameter is the empty text at the '>'.
  for (int i = count; i < 2; ++i)
    from[i] = to[i] = p;
  pars.tagLength = static_cast<std::size_t>(p - text);
  *p = 0;
  *wordEnd = 0;
  pars.commandIndex = row;
  for (int i = 0; i < 2; ++i) {
    *to[i] = 0;
    pars.param[i] = {reinterpret_cast<char *>(from[i]), kinds[i],
                     static_cast<std::size_t>(to[i] - from[i])};
  }
  return s + (p - text);
}

const char *parsParamValue(int i, std::size_t *valueLength) {
  const TagParam &param = pars.param[i];
  std::size_t ignored = 0;
  if (!valueLength) valueLength = &ignored;
  *valueLength = param.length;
  return param.kind == paramName ? varsGetSizedValue(param.text, param.length, valueLength)
                                 : param.text;
}

int parsListFile(const char *fileName) {
  if (RunSettings.fileList) {
    shdPrint("#");
    shdPrint(commandTable[pars.commandIndex].name);
    shdPrint("\t");
    shdPrint(fileName);
    shdPrint("\n");
  }
  return 1;
}
