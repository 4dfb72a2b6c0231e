// The command table, splitting a tag text into command word and parameters,
// checking them, and resolving parameter values.
#include <bit>
#include <cstddef>
#include <cstdint>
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
    {"value", paramName, paramNone},   {"translate", paramName, paramNone}};

int commandIndex = -1;
char *param1Text = nullptr;
char *param2Text = nullptr;
int param1Kind = paramNone;
int param2Kind = paramNone;
std::size_t param1Length = 0;
std::size_t param2Length = 0;
VarsCache *param1Cache = nullptr;

// The closer of each opening quote character, 0 for every other byte.
struct QuoteClosers {
  unsigned char closer[256]{};
  constexpr QuoteClosers() {
    for (const char *pair : {"\"\"", "''", "()", "[]", "{}"})
      closer[static_cast<unsigned char>(pair[0])] = static_cast<unsigned char>(pair[1]);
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
static void stCutParam(char *start, char *end, char **text, int *kind, std::size_t *length) {
  if (stClosingQuote(static_cast<unsigned char>(*start))) {
    *text = start + 1;
    *kind = paramLiteral;
    end[-1] = 0;
    *length = static_cast<std::size_t>(end - 1 - *text);
  } else {
    *text = start;
    *kind = *start != 0 ? paramName : paramNone;
    *end = 0;
    *length = static_cast<std::size_t>(end - start);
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
static inline int stFindCommand(const char *word, std::size_t length) {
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
  param1Cache = nullptr;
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
      stCutParam(start1, end1, &param1Text, &param1Kind, &param1Length);
    else
      param1Text = start1;
    shdReport(shdErrBadName, "pars|stCheckTag", param1Text);
    return 0;
  }

  stCutParam(start1, end1, &param1Text, &param1Kind, &param1Length);
  if (*stSkipBlanks(end2) != 0) {
    shdReport(shdErrParams, "pars|stCheckTag");
    return 0;
  }
  stCutParam(start2, end2, &param2Text, &param2Kind, &param2Length);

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

// Byte classes of the one-pass split: name bytes, the other bytes of a bare
// word, blanks from 1 to 32, opening quotes, '>' and the rest. Bytes from
// 128 up are blanks between tokens but belong to a bare word, and a quote
// character inside a bare word opens a quoted section for the scanner but
// not for the tokenizer: both leave the split to stCheckTag, as does a bare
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

// Where a tag text is cut, as offsets into it: the command's row, the
// parameters' kinds, starts and ends, the end of the command word and the
// place of the '>'. An absent parameter starts and ends at the '>'.
struct SplitCut {
  signed char row;
  unsigned char kinds[2];
  unsigned char wordEnd;
  unsigned char from[2];
  unsigned char to[2];
  unsigned char length;
  unsigned char paramLengths[2];
};

// Cuts the text in the tag buffer and sets the current tag; the result is
// the place of the '>' in the run at `s`.
static const unsigned char *stApplyCut(const SplitCut &cut, const unsigned char *s,
                                       unsigned char *text, VarsCache *cache) {
  text[cut.length] = 0;
  text[cut.wordEnd] = 0;
  text[cut.to[0]] = 0;
  text[cut.to[1]] = 0;
  commandIndex = cut.row;
  param1Text = reinterpret_cast<char *>(text + cut.from[0]);
  param2Text = reinterpret_cast<char *>(text + cut.from[1]);
  param1Kind = cut.kinds[0];
  param2Kind = cut.kinds[1];
  param1Length = cut.paramLengths[0];
  param2Length = cut.paramLengths[1];
  param1Cache = cache;
  return s + cut.length;
}

// Tags repeat: a page says the same "value", "else" or "endif" again and
// again. The cut of a text whose first '>' among its first 17 bytes ends it
// is kept in a table of slots hashed by those bytes, and the same bytes are
// cut as kept without being split again: the split of a text depends on
// nothing but its bytes up to its '>'.
struct SplitMemo {
  std::uint64_t key[2]; // the bytes up to the '>', zero after it; zero in a free slot
  SplitCut cut;
  VarsCache cache; // the variable the first parameter names
};
// A page of tags holds some hundreds of different short ones: the benchmark's
// page has 589, and with 256 slots one short tag in seven found its slot
// taken by another; with 1024 (48 KB) one in thirty-two.
constexpr int splitMemoBits = 10;
static SplitMemo splitMemos[1 << splitMemoBits];

// A word that keeps the first `n` bytes, 0 to 8, of a word in memory order.
constexpr std::uint64_t stLeadingBytes(int n) {
  if (n == 8) return ~std::uint64_t{0};
  if constexpr (std::endian::native == std::endian::little)
    return (std::uint64_t{1} << (8 * n)) - 1;
  else
    return n == 0 ? 0 : ~(~std::uint64_t{0} >> (8 * n));
}

// For each place of the first '>' among the first 16 bytes, the two words
// that keep the bytes up to it; the last row keeps all 16. Only a
// big-endian machine looks here: elsewhere the flags of the search give
// the same words.
struct KeyMasks {
  std::uint64_t keep[17][2]{};
  constexpr KeyMasks() {
    for (int at = 0; at <= 16; ++at) {
      keep[at][0] = stLeadingBytes(at < 8 ? at + 1 : 8);
      keep[at][1] = at < 8 ? 0 : stLeadingBytes(at < 16 ? at - 7 : 8);
    }
  }
};
static constexpr KeyMasks keyMasks;

// The key of 17 bytes, the first 16 as the words `bytes` and the 17th as
// `next`: the 16 up to the first '>', zero after it; all 16 when the 17th is
// the first '>'. The result is the place of that '>', -1 when it is none of
// the 17. Both words are looked at, stFirstFlagged giving 8 for one without
// a '>'; the compiler's branch on which word holds it measured faster than a
// select of bit operations.
static inline int stMemoKey(const std::uint64_t bytes[2], unsigned char next,
                            std::uint64_t key[2]) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  std::uint64_t flags0 = stZeroBytes(bytes[0] ^ (ones * '>'));
  std::uint64_t flags1 = stZeroBytes(bytes[1] ^ (ones * '>'));
  int first = stFirstFlagged(flags0);
  int second = stFirstFlagged(flags1);
  int at = first < 8 ? first : 8 + second;
  if constexpr (std::endian::native == std::endian::little) {
    // The bits up to the lowest flag, all of them without one: the key's
    // words come from the flags themselves, a step shorter than a look in
    // the table of masks, on the way to the slot.
    key[0] = bytes[0] & (flags0 ^ (flags0 - 1));
    key[1] = flags0 != 0 ? 0 : bytes[1] & (flags1 ^ (flags1 - 1));
  } else {
    key[0] = bytes[0] & keyMasks.keep[at][0];
    key[1] = bytes[1] & keyMasks.keep[at][1];
  }
  return at < 16 || next == '>' ? at : -1;
}

// The `n` bytes at `p`, 0 to 8, as the first bytes of a word in memory
// order, zero after them; a little-endian machine only. Two loads that
// overlap, rather than a copy to memory: a word loaded from bytes that
// several smaller stores have just written waits for them all.
static inline std::uint64_t stFirstBytes(const unsigned char *p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | std::uint64_t{high} << (8 * (n - 4));
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i)
    w |= std::uint64_t{p[i]} << (8 * i);
  return w;
}

// The first 16 bytes of the run [s, end) as two words in memory order, zero
// past its end, and its 17th byte or zero: a run shorter than a key, as at
// the end of a variable's text, ends in NUL bytes, which no kept text holds.
static inline unsigned char stKeyBytes(const unsigned char *s, const unsigned char *end,
                                       std::uint64_t bytes[2]) {
  auto n = static_cast<std::size_t>(end - s);
  if (n > 16) {
    std::memcpy(bytes, s, 16);
    return s[16];
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8)
      std::memcpy(&bytes[0], s, 8);
    else
      bytes[0] = stFirstBytes(s, n);
    bytes[1] = n > 8 ? stFirstBytes(s + 8, n - 8) : 0;
  } else {
    unsigned char copy[16] = {};
    std::memcpy(copy, s, n);
    std::memcpy(bytes, copy, 16);
  }
  return 0;
}

static SplitMemo &stMemoSlot(const std::uint64_t key[2]) {
  // Two products side by side, not one after the other.
  std::uint64_t h = (key[0] * 0x9e3779b97f4a7c15u) ^ (key[1] * 0xff51afd7ed558ccdu);
  return splitMemos[h >> (64 - splitMemoBits)];
}

// The split of a text not found among the kept ones. `memo` is the slot
// for its key when its first 17 bytes hold a '>', at `firstEnd`.
static const unsigned char *stSplitNew(const unsigned char *s, const unsigned char *end,
                                       SplitMemo *memo, const std::uint64_t key[2], int firstEnd) {
  auto *text = reinterpret_cast<unsigned char *>(tagBuffer);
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
      p = static_cast<unsigned char *>(
          std::memchr(p + 1, stClosingQuote(*p), static_cast<std::size_t>(text + window - p - 1)));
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
  for (int i = count; i < 2; ++i)
    from[i] = to[i] = p;
  auto at = [text](const unsigned char *q) { return static_cast<unsigned char>(q - text); };
  SplitCut cut = {
      static_cast<signed char>(row),
      {static_cast<unsigned char>(kinds[0]), static_cast<unsigned char>(kinds[1])},
      at(wordEnd),
      {at(from[0]), at(from[1])},
      {at(to[0]), at(to[1])},
      at(p),
      {static_cast<unsigned char>(to[0] - from[0]), static_cast<unsigned char>(to[1] - from[1])}};
  VarsCache *cache = nullptr;
  if (memo && cut.length == firstEnd) {
    *memo = {{key[0], key[1]}, cut, {}};
    cache = &memo->cache;
  }
  return stApplyCut(cut, s, text, cache);
}

const unsigned char *stSplitTag(const unsigned char *s, const unsigned char *end) {
  std::uint64_t bytes[2];
  unsigned char next = stKeyBytes(s, end, bytes);
  std::uint64_t key[2];
  int firstEnd = stMemoKey(bytes, next, key);
  if (firstEnd < 0) return stSplitNew(s, end, nullptr, key, -1);
  SplitMemo &memo = stMemoSlot(key);
  if (((memo.key[0] ^ key[0]) | (memo.key[1] ^ key[1])) != 0)
    return stSplitNew(s, end, &memo, key, firstEnd);
  // The text holds the key's bytes up to its '>'; what follows is never
  // read. It is copied from the run's words, not from the key just stored.
  auto *text = reinterpret_cast<unsigned char *>(tagBuffer);
  std::memcpy(text, bytes, 16);
  stApplyCut(memo.cut, s, text, &memo.cache);
  // A kept cut ends where its key does: the place of the '>' is known
  // before the slot is read, and the scan goes on from it without waiting.
  return s + firstEnd;
}

static const char *stParamValue(const char *text, int kind, std::size_t length,
                                std::size_t *valueLength, VarsCache *cache) {
  *valueLength = length;
  return kind == paramName ? varsGetSizedValue(text, length, valueLength, cache) : text;
}

const char *stParam1Value(std::size_t *valueLength) {
  std::size_t ignored = 0;
  return stParamValue(param1Text, param1Kind, param1Length, valueLength ? valueLength : &ignored,
                      param1Cache);
}

const char *stParam2Value(std::size_t *valueLength) {
  std::size_t ignored = 0;
  return stParamValue(param2Text, param2Kind, param2Length, valueLength ? valueLength : &ignored,
                      nullptr);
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
