// The output cleaner. Outside protected blocks it folds every run of blanks
// and control bytes into one blank and drops the runs between tags; comments
// and PRE, SCRIPT and XMP blocks pass unchanged.
#include <bit>
#include <cstring>
#include <iterator>

#include "out/out.h"
#include "out/out_internal.h"

namespace {

enum MarkerKind { blockOpen = 0, blockClose = 1, commentOpen = 2, commentClose = 3 };

struct BlockMarker {
  int byteSum;
  int length;
  const char *text;
  MarkerKind kind;
};

constexpr int stSumOf(const char *s) {
  int sum = 0;
  while (*s)
    sum += static_cast<unsigned char>(*s++);
  return sum;
}

// Searched in this order. Opening markers end before the '>', so they also
// match a tag with attributes.
constexpr BlockMarker blockMarkers[] = {
    {183, 4, "<!--", commentOpen},  {152, 3, "-->", commentClose},
    {291, 4, "<PRE", blockOpen},    {400, 6, "</PRE>", blockClose},
    {529, 7, "<SCRIPT", blockOpen}, {638, 9, "</SCRIPT>", blockClose},
    {305, 4, "<XMP", blockOpen},    {414, 6, "</XMP>", blockClose}};
constexpr int windowSize = 9;

constexpr bool stTableIsSound() {
  for (const BlockMarker &m : blockMarkers) {
    int len = 0;
    while (m.text[len])
      ++len;
    if (len != m.length || len > windowSize || stSumOf(m.text) != m.byteSum) return false;
  }
  return true;
}
static_assert(stTableIsSound(), "a marker's length or byte sum does not fit its text");

// Bytes that end some marker: only they can complete one, so the window is
// searched only after them.
struct EndTable {
  bool ends[256]{};
  constexpr EndTable() {
    for (const BlockMarker &m : blockMarkers)
      ends[static_cast<unsigned char>(m.text[m.length - 1])] = true;
  }
};
constexpr EndTable markerEnds;

// Blank folding is a machine of two bits, afterGt * 2 + blankPending, and
// `code` holds it for each byte, so that a run is cleaned with bit operations
// and no branch on the byte: the next state is (state & bits 2-3) | bits 0-1;
// a blank goes out ahead of the byte in state 3 when bit 4 is set; the byte
// goes out when bit 5 is set or in state 0. Bit 6 marks '<' and '-', which
// begin the markers. `shown` is the byte as written and tracked: control
// bytes become blanks.
constexpr unsigned char mayBeginMarker = 1 << 6;
struct CleanTables {
  unsigned char code[256]{};
  unsigned char shown[256]{};
  unsigned char after[256]{}; // the state after a byte written as it is
  constexpr CleanTables() {
    for (int c = 0; c < 256; ++c) {
      shown[c] = static_cast<unsigned char>(c < 32 ? ' ' : c);
      after[c] = static_cast<unsigned char>(c == ' ' ? 1 : c == '>' ? 2 : 0);
      if (c <= ' ') // keeps afterGt, sets blankPending; goes out in state 0 only
        code[c] = 1 | 2 << 2;
      else // sets afterGt for '>' alone; a blank held after '>' goes out unless '<' follows
        code[c] = static_cast<unsigned char>((c == '>' ? 2 : 0) | (c != '<') << 4 | 1 << 5);
    }
    code[static_cast<unsigned char>('<')] |= mayBeginMarker;
    code[static_cast<unsigned char>('-')] |= mayBeginMarker;
  }
};
constexpr CleanTables cleanTables;

int protectDepth = 0; // open protected blocks
int inComment = 0;    // a comment is open; only its end counts
int afterGt = 0;      // the last non-blank byte outside protection was '>'
int blankPending = 1; // a blank came after the last non-blank byte

// The tracked bytes, letters in upper case, go into a ring of 16 positions
// that is written twice (at i and at i + 16), so that the nine newest always
// stand side by side, the newest at markerWindow[markerPos + ringSize]. Beside
// it the ring keeps the running total of all tracked bytes, so the sum of the
// k newest is one subtraction. Nothing is shifted: every byte writes its own
// positions only. Empty positions hold 0 and add nothing to a sum.
constexpr int ringSize = 16;
static_assert(windowSize < ringSize, "the ring must hold the whole window");
unsigned char markerWindow[2 * ringSize] = {};
unsigned markerTotals[ringSize] = {}; // running total after the byte at each position
unsigned markerTotal = 0;
int markerPos = 0;

// The sum of the k newest tracked bytes.
inline int stSuffixSum(int k) {
  return static_cast<int>(markerTotal - markerTotals[(markerPos - k) & (ringSize - 1)]);
}

void stClearWindow() {
  std::memset(markerWindow, 0, sizeof markerWindow);
  for (unsigned &t : markerTotals)
    t = markerTotal;
}

constexpr unsigned char stFold(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// Every marker begins with '<' or '-'. Such a byte, when its next bytes may
// begin a marker, and the bytes within this distance after it are handled
// one at a time through outPutChar, and so are the bytes after every '<' and
// '-' that outPutChar tracks; only they enter the window. A span handled
// whole needs no place in it: it begins at least this far behind the last
// tracked '<' or '-', so the newest window bytes before it hold neither, and
// a marker found after it lies wholly among bytes tracked after it.
constexpr int markerReach = windowSize - 1;
int slowLeft = 0;

void stTrackMarker(unsigned char c) {
  c = stFold(c);
  markerPos = (markerPos + 1) & (ringSize - 1);
  markerWindow[markerPos] = markerWindow[markerPos + ringSize] = c;
  markerTotal += c;
  markerTotals[markerPos] = markerTotal;
  if (c == '<' || c == '-')
    slowLeft = markerReach;
  else if (slowLeft > 0)
    --slowLeft;
  if (!markerEnds.ends[c]) return;

  // The sum is a filter: the first row whose sum and text both match wins.
  const BlockMarker *found = nullptr;
  for (const BlockMarker &m : blockMarkers) {
    if (stSuffixSum(m.length) == m.byteSum &&
        std::memcmp(markerWindow + markerPos + ringSize + 1 - m.length, m.text, m.length) == 0) {
      found = &m;
      break;
    }
  }
  if (!found) return;

  // The bytes of one marker never count toward the next.
  stClearWindow();
  if (inComment) {
    if (found->kind == commentClose) {
      inComment = 0;
      --protectDepth;
    }
    return;
  }
  switch (found->kind) {
  case blockOpen:
    ++protectDepth;
    break;
  case blockClose:
    if (protectDepth > 0) --protectDepth;
    break;
  case commentOpen:
    ++protectDepth;
    inComment = 1;
    break;
  case commentClose:
    break;
  }
}

} // namespace

int outPutChar(unsigned char c) {
  if (RunSettings.noClean) return stOutToFile(c);
  if (protectDepth > 0) {
    if (!stOutToFile(c)) return 0;
    stTrackMarker(c);
    return 1;
  }
  if (c < 32) c = ' ';
  if (c == ' ') {
    if (!afterGt && !blankPending && !stOutToFile(' ')) return 0;
    blankPending = 1;
  } else {
    if (afterGt && blankPending && c != '<' && !stOutToFile(' ')) return 0;
    if (!stOutToFile(c)) return 0;
    afterGt = c == '>';
    blankPending = 0;
  }
  stTrackMarker(c);
  return 1;
}

namespace {

constexpr std::uint32_t caseBits = 0x20202020u;

// The first four bytes of each marker (three of "-->") as one word, byte 0
// lowest, with the mask of the bytes that count.
struct MarkerPrefixes {
  std::uint32_t word[std::size(blockMarkers)]{};
  std::uint32_t mask[std::size(blockMarkers)]{};
  std::uint32_t caseless[std::size(blockMarkers)]{}; // the word with bit 5 set in each byte
  bool second[256]{}; // the second bytes of the markers, in either case
  constexpr MarkerPrefixes() {
    for (const BlockMarker &m : blockMarkers) {
      auto c = static_cast<unsigned char>(m.text[1]);
      second[c] = true;
      if (c >= 'A' && c <= 'Z') second[c + 32] = true;
    }
    for (std::size_t i = 0; i < std::size(blockMarkers); ++i)
      for (int k = 0; k < 4 && k < blockMarkers[i].length; ++k) {
        word[i] |= std::uint32_t{static_cast<unsigned char>(blockMarkers[i].text[k])} << 8 * k;
        mask[i] |= std::uint32_t{0xff} << 8 * k;
      }
    for (std::size_t i = 0; i < std::size(blockMarkers); ++i)
      caseless[i] = (word[i] | caseBits) & mask[i];
  }
};
constexpr MarkerPrefixes markerPrefixes;

// 1 when a marker may begin at `p`, a '<' or '-': the next four bytes, or
// as many as are here, agree with the start of some marker. A 1 only costs
// the bytes that follow a slower path, which finds the markers exactly.
int stMayStartMarker(const unsigned char *p, const unsigned char *end) {
  int n = end - p < 4 ? static_cast<int>(end - p) : 4;
  std::uint32_t w = 0, have = 0xffffffffu;
  if (n == 4) {
    // Every row is compared and the answers joined without a branch: which
    // row matches, if any, is no more predictable than the text.
    // Bit 5 set in all four bytes folds a letter's case at once. The other
    // bytes of the markers have it set already, so a byte that matches still
    // does, and only a control byte may now pass for one of them, which
    // costs a slower path and no more.
    w = (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24) |
        caseBits;
    int hit = 0;
    for (std::size_t i = 0; i < std::size(blockMarkers); ++i)
      hit |= (w & markerPrefixes.mask[i]) == markerPrefixes.caseless[i];
    return hit;
  }
  // Most '<' begin a tag whose second byte begins no marker.
  if (n > 1 && !markerPrefixes.second[p[1]]) return 0;
  {
    have = 0;
    for (int k = 0; k < n; ++k) {
      w |= std::uint32_t{stFold(p[k])} << 8 * k;
      have |= std::uint32_t{0xff} << 8 * k;
    }
  }
  for (std::size_t i = 0; i < std::size(blockMarkers); ++i) {
    std::uint32_t mask = markerPrefixes.mask[i] & have;
    if ((w & mask) == (markerPrefixes.word[i] & mask)) return 1;
  }
  return 0;
}

// Eight bytes in one word: a byte where `x` has a 0 byte gets its top bit,
// and so may a byte of 1 just above a 0 byte, which borrows from it. That is
// good enough for finding stops, where a false one only sends a byte the
// slower way, and takes three operations.
constexpr std::uint64_t lowBits = 0x0101010101010101u;
constexpr std::uint64_t highBits = 0x8080808080808080u;
inline std::uint64_t stZeroBytesOrMore(std::uint64_t x) {
  return (x - lowBits) & ~x & highBits;
}

// The flag of each byte moved onto the byte after it in memory.
inline std::uint64_t stOntoNext(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little)
    return flags << 8;
  else
    return flags >> 8;
}

// How many of the eight bytes at `p` cleaning writes as they are, from the
// first, in `state`: up to the first control byte, blank after a blank or a
// '>', '<' or '-'. The first byte must also pass the state: in state 1 or 2
// a blank is dropped or held, in state 3 a blank goes out ahead of it.
inline int stAsTheyAre(const unsigned char *p, unsigned state) {
  if (state == 3 || (state != 0 && *p == ' ')) return 0;
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  // Every stop is found, and perhaps a few more: the bytes before the first
  // are written as they are all the same.
  std::uint64_t blank = stZeroBytesOrMore(x ^ (lowBits * ' '));
  std::uint64_t gt = stZeroBytesOrMore(x ^ (lowBits * '>'));
  std::uint64_t stops = stZeroBytesOrMore(x & (lowBits * 0xE0)) | (blank & stOntoNext(blank | gt)) |
                        stZeroBytesOrMore(x ^ (lowBits * '<')) |
                        stZeroBytesOrMore(x ^ (lowBits * '-'));
  if (stops == 0) return 8;
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(stops) / 8;
  else
    return std::countl_zero(stops) / 8;
}

// Cleans [p, end) into the output buffer, which has room for twice as many
// bytes, and stops before a byte that may begin a marker; `runEnd` bounds
// the look at the bytes that follow. Returns where it stopped.
const unsigned char *stCleanSpan(const unsigned char *p, const unsigned char *end,
                                 const unsigned char *runEnd) {
  unsigned state = static_cast<unsigned>(afterGt * 2 + blankPending);
  unsigned char *out = outBuffer + outBufferUsed;
  while (p < end) {
    // Words, tags and single blanks go out as they are, eight bytes at a
    // time, up to a byte that needs the machine.
    if (end - p >= 8) {
      if (int n = stAsTheyAre(p, state)) {
        std::memcpy(out, p, 8);
        out += n;
        p += n;
        state = cleanTables.after[p[-1]];
        if (n == 8) continue;
      }
    }
    unsigned e = cleanTables.code[*p];
    if ((e & mayBeginMarker) && stMayStartMarker(p, runEnd)) break;
    *out = ' ';
    out += (state == 3) & (e >> 4);
    *out = cleanTables.shown[*p];
    out += ((e >> 5) | (state == 0)) & 1;
    state = (state & (e >> 2) & 3) | (e & 3);
    ++p;
  }
  afterGt = static_cast<int>(state >> 1);
  blankPending = static_cast<int>(state & 1);
  std::size_t written = static_cast<std::size_t>(out - (outBuffer + outBufferUsed));
  outBufferUsed += written;
  outCount += static_cast<std::int32_t>(written);
  return p;
}

// The same for a protected block: the bytes go out unchanged.
const unsigned char *stCopySpan(const unsigned char *p, const unsigned char *end,
                                const unsigned char *runEnd) {
  const unsigned char *start = p;
  for (; p < end; ++p)
    if ((cleanTables.code[*p] & mayBeginMarker) && stMayStartMarker(p, runEnd)) break;
  std::size_t n = static_cast<std::size_t>(p - start);
  std::memcpy(outBuffer + outBufferUsed, start, n);
  outBufferUsed += n;
  outCount += static_cast<std::int32_t>(n);
  return p;
}

// The longest span cleaned at once; the buffer keeps room for twice as much.
constexpr std::size_t spanMax = outBufferSize / 4;

} // namespace

int outPutRun(const unsigned char *run, std::size_t size, std::size_t *handled) {
  if (RunSettings.noClean) return stOutRunToFile(run, size, handled);
  const unsigned char *p = run, *end = run + size;
  while (p < end) {
    std::size_t span = static_cast<std::size_t>(end - p);
    if (span > spanMax) span = spanMax;
    // Near the limit the span shrinks until even its worst case fits.
    if (!stRoomFor(2 * span)) span = static_cast<std::size_t>(RunSettings.maxOut - outCount) / 2;
    if (slowLeft > 0 || span == 0 ||
        ((cleanTables.code[*p] & mayBeginMarker) && stMayStartMarker(p, end))) {
      if (!outPutChar(*p)) break;
      ++p;
      continue;
    }
    if (outBufferSize - outBufferUsed < 2 * span && !stFlushOutput()) {
      stWriteFailed();
      break;
    }
    p = protectDepth == 0 ? stCleanSpan(p, p + span, end) : stCopySpan(p, p + span, end);
  }
  *handled = static_cast<std::size_t>(p - run);
  return p == end ? 1 : 0;
}

void outResetCleaner() {
  protectDepth = 0;
  inComment = 0;
  afterGt = 0;
  blankPending = 1;
  markerPos = 0;
  markerTotal = 0;
  slowLeft = 0;
  stClearWindow();
}
