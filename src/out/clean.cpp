// The output cleaner. Outside protected blocks it folds every run of blanks
// and control bytes into one blank and drops the runs between tags; comments
// and PRE, SCRIPT and XMP blocks pass unchanged. With "-fold" no run is
// dropped, so that a page looks as it did, and TEXTAREA blocks pass unchanged
// too. A block ends only at a closing marker of its own kind, and the text of
// a comment, SCRIPT, XMP or TEXTAREA is read as a browser reads it: no other
// marker counts there. PRE blocks nest.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <span>

#include "out/masks.h"
#include "out/out.h"
#include "out/out_internal.h"

namespace {

enum MarkerKind { blockOpen = 0, blockClose = 1 };

// The kinds of protected block. Every kind but PRE is raw: nothing inside it
// opens or closes a block but its own closing marker.
enum BlockKind { noBlock = 0, commentBlock, preBlock, scriptBlock, xmpBlock, textareaBlock };

struct BlockMarker {
  int byteSum;
  int length;
  const char *text;
  MarkerKind kind;
  BlockKind block;
};

constexpr int stSumOf(const char *s) {
  int sum = 0;
  while (*s)
    sum += static_cast<unsigned char>(*s++);
  return sum;
}

// Searched in this order. Opening markers end before the '>', so they also
// match a tag with attributes. The last two rows count with "-fold" only.
constexpr BlockMarker blockMarkers[] = {{183, 4, "<!--", blockOpen, commentBlock},
                                        {152, 3, "-->", blockClose, commentBlock},
                                        {291, 4, "<PRE", blockOpen, preBlock},
                                        {400, 6, "</PRE>", blockClose, preBlock},
                                        {529, 7, "<SCRIPT", blockOpen, scriptBlock},
                                        {638, 9, "</SCRIPT>", blockClose, scriptBlock},
                                        {305, 4, "<XMP", blockOpen, xmpBlock},
                                        {414, 6, "</XMP>", blockClose, xmpBlock},
                                        {666, 9, "<TEXTAREA", blockOpen, textareaBlock},
                                        {775, 11, "</TEXTAREA>", blockClose, textareaBlock}};
constexpr int windowSize = 11;

// The rows that count in this run: all, or all but the two TEXTAREA rows.
inline std::size_t stMarkerRows() {
  return std::size(blockMarkers) - (RunSettings.fold ? 0 : 2);
}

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

// Bytes that begin or end some marker: only a byte that ends one can
// complete it, so the window is searched only after them, and the bytes
// after one that begins one go through the window.
struct MarkerBytes {
  bool begins[256]{};
  bool ends[256]{};
  constexpr MarkerBytes() {
    for (const BlockMarker &m : blockMarkers) {
      begins[static_cast<unsigned char>(m.text[0])] = true;
      ends[static_cast<unsigned char>(m.text[m.length - 1])] = true;
    }
  }
};
constexpr MarkerBytes markerBytes;

// Outside protection a byte is written as shown here: a control byte as a
// blank.
struct ShownBytes {
  unsigned char shown[256]{};
  constexpr ShownBytes() {
    for (int c = 0; c < 256; ++c)
      shown[c] = static_cast<unsigned char>(c < 32 ? ' ' : c);
  }
};
constexpr ShownBytes shownBytes;

// The blank rule, the one place where it is written. Outside protection the
// cleaner is a machine of two bits, afterGt * 2 + blankPending: the last
// non-blank byte was '>', and a blank (written or not) came after the last
// non-blank byte; it starts in state 1, so leading blanks are dropped. Each
// byte makes one step: whether a blank goes out ahead of it (stepBlank),
// whether it goes out itself, as shown (stepByte), and the next state (the
// bits from stepNext up).
enum ByteKind { kindBlank, kindLt, kindGt, kindOther }; // blank: any byte up to 32
constexpr unsigned afterGtBit = 2, pendingBit = 1;
constexpr unsigned heldState = afterGtBit | pendingBit; // a blank held after '>'
constexpr unsigned stepBlank = 1, stepByte = 2, stepNext = 2;

constexpr ByteKind stKindOf(int c) {
  return c <= ' ' ? kindBlank : c == '<' ? kindLt : c == '>' ? kindGt : kindOther;
}

constexpr unsigned stBlankStep(bool fold, unsigned state, ByteKind kind) {
  if (kind == kindBlank) {
    // Of a run of blanks the first goes out after any byte but '>'; after
    // '>' it is held back; the rest of the run is dropped.
    unsigned next = (state & afterGtBit) | pendingBit;
    return (state == 0 ? stepByte : 0) | next << stepNext;
  }
  // A blank held after '>' goes out ahead of the next byte, but not ahead of
  // '<' unless "-fold" keeps it there too.
  bool blank = state == heldState && (kind != kindLt || fold);
  unsigned next = kind == kindGt ? afterGtBit : 0;
  return (blank ? stepBlank : 0) | stepByte | next << stepNext;
}

// The rule's steps for each mode ("-fold" or not), state and byte, for the
// paths that take one byte at a time.
using StepTable = unsigned char[4][256];
struct ByteSteps {
  StepTable step[2]{};
  constexpr ByteSteps() {
    for (int fold = 0; fold < 2; ++fold)
      for (unsigned state = 0; state < 4; ++state)
        for (int c = 0; c < 256; ++c)
          step[fold][state][c] =
              static_cast<unsigned char>(stBlankStep(fold != 0, state, stKindOf(c)));
  }
};
constexpr ByteSteps byteSteps;

// The rule's steps in this run's mode.
inline const StepTable &stSteps() {
  return byteSteps.step[RunSettings.fold != 0];
}

// The rule's steps over each marker's bytes at once, for each mode and
// state: whether a blank goes out ahead of the marker, and the state after
// it. Every byte of a marker goes out as it is, and only ahead of the first
// can a blank go out, so that is all there is to say.
constexpr int markerRows = static_cast<int>(std::size(blockMarkers));
struct MarkerSteps {
  unsigned char step[2][4][markerRows]{};
  bool sound = true;
  constexpr MarkerSteps() {
    for (int fold = 0; fold < 2; ++fold)
      for (unsigned state = 0; state < 4; ++state)
        for (int row = 0; row < markerRows; ++row) {
          const BlockMarker &m = blockMarkers[row];
          unsigned s = state, blank = 0;
          for (int k = 0; k < m.length; ++k) {
            unsigned step =
                stBlankStep(fold != 0, s, stKindOf(static_cast<unsigned char>(m.text[k])));
            sound &= (step & stepByte) && (k == 0 || !(step & stepBlank));
            blank |= step & stepBlank;
            s = step >> stepNext;
          }
          step[fold][state][row] = static_cast<unsigned char>(blank | s << stepNext);
        }
  }
};
constexpr MarkerSteps markerSteps;
static_assert(markerSteps.sound,
              "a marker's bytes must go out as they are, with a blank only ahead");

// Short runs wait in the stage as they come and are cleaned together:
// between tags most runs are a few bytes, and one long run costs far less to
// clean than many short ones. The cleaner follows the same rule either way,
// its state carried from each byte to the next.
constexpr std::size_t stageSize = 1 << 15;
constexpr std::size_t stageRunMax = 1024; // longer runs are cleaned at once

// The tracked bytes, letters in upper case, go into a ring of 16 positions
// that is written twice (at i and at i + 16), so that the eleven newest always
// stand side by side, the newest at clean.markerWindow[clean.markerPos + ringSize].
// Beside it the ring keeps the running total of all tracked bytes, so the
// sum of the k newest is one subtraction. Nothing is shifted: every byte
// writes its own positions only. Empty positions hold 0 and add nothing to
// a sum.
constexpr int ringSize = 16;
static_assert(windowSize < ringSize, "the ring must hold the whole window");

// A chunk near the end of a run is looked at from a copy (padBytes), so
// that nothing past the run is read. What lies in the copy past the run's
// bytes, zero or left from an earlier copy, only fills the loads; no mask
// bit of it is used.
constexpr int padSize = 64 + 64 + 16;

// The cleaner's whole state; outReset puts it back to its start.
struct CleanState {
  // The open protected blocks: PRE blocks, nested in each other, and
  // innermost at most one raw block (rawBlock, noBlock when none), inside
  // which only its own closing marker counts.
  int protectDepth = 0;
  BlockKind rawBlock = noBlock;
  unsigned blankState = pendingBit; // the blank rule's state (stBlankStep)
  // The marker window: the ring, the running total after the byte at each
  // position, and the position of the newest byte.
  unsigned char markerWindow[2 * ringSize] = {};
  unsigned markerTotals[ringSize] = {};
  unsigned markerTotal = 0;
  int markerPos = 0;
  // Bytes still to go one at a time after a '<' or '-' (stTrackMarker).
  int slowLeft = 0;
  // The stage, with stageUsed bytes waiting. stageRoom is how far they may
  // grow before the stage must be cleaned: worked out when the stage is
  // empty, and kept while bytes wait, since nothing else is written then; 0
  // whenever something else may have been.
  std::size_t stageUsed = 0;
  std::size_t stageRoom = 0;
};
CleanState clean;

// Memory the cleaner works in, whose bytes are no state: the stage (only its
// first clean.stageUsed bytes count) and the padded copy of a chunk.
unsigned char stageBytes[stageSize];
unsigned char padBytes[padSize];

} // namespace

int outStageRuns = 1;

namespace {

// Counts one byte against the size limit and writes it.
inline int stOutToFile(unsigned char c) {
  if (++outState.count > RunSettings.maxOut) return outOverLimit();
  outBuffer[outState.bufferUsed++] = c;
  if (outState.bufferUsed == outBufferSize && !outFlushOutput()) return outWriteFailed();
  return 1;
}

// The sum of the k newest tracked bytes.
inline int stSuffixSum(int k) {
  return static_cast<int>(clean.markerTotal -
                          clean.markerTotals[(clean.markerPos - k) & (ringSize - 1)]);
}

void stClearWindow() {
  std::memset(clean.markerWindow, 0, sizeof clean.markerWindow);
  for (unsigned &t : clean.markerTotals)
    t = clean.markerTotal;
}

// A letter in upper case: markers match in any case.
constexpr unsigned char stUpper(unsigned char c) {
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

void stApplyMarker(const BlockMarker &m);

void stTrackMarker(unsigned char c) {
  c = stUpper(c);
  clean.markerPos = (clean.markerPos + 1) & (ringSize - 1);
  clean.markerWindow[clean.markerPos] = clean.markerWindow[clean.markerPos + ringSize] = c;
  clean.markerTotal += c;
  clean.markerTotals[clean.markerPos] = clean.markerTotal;
  if (markerBytes.begins[c])
    clean.slowLeft = markerReach;
  else if (clean.slowLeft > 0)
    --clean.slowLeft;
  if (!markerBytes.ends[c]) return;

  // The sum is a filter: the first row whose sum and text both match wins.
  const BlockMarker *found = nullptr;
  for (const BlockMarker &m : std::span(blockMarkers, stMarkerRows())) {
    if (stSuffixSum(m.length) == m.byteSum &&
        std::memcmp(clean.markerWindow + clean.markerPos + ringSize + 1 - m.length, m.text,
                    m.length) == 0) {
      found = &m;
      break;
    }
  }
  if (!found) return;

  stApplyMarker(*found);
}

// What a recognised marker does. The bytes of one marker never count toward
// the next, so the window empties, also for a marker that does nothing. A
// closing marker ends only the innermost block and only when it is of that
// block's kind; inside a raw block nothing else counts, and outside one
// every block opens (PRE inside PRE too).
void stApplyMarker(const BlockMarker &m) {
  stClearWindow();
  if (clean.rawBlock != noBlock) {
    if (m.kind == blockClose && m.block == clean.rawBlock) {
      clean.rawBlock = noBlock;
      --clean.protectDepth;
    }
    return;
  }
  if (m.kind == blockOpen) {
    ++clean.protectDepth;
    if (m.block != preBlock) clean.rawBlock = m.block;
  } else if (m.block == preBlock && clean.protectDepth > 0) {
    --clean.protectDepth; // only PRE blocks are open
  }
}

} // namespace

int outPutChar(unsigned char c) {
  if (clean.stageUsed != 0 && !outCleanStaged()) return 0;
  clean.stageRoom = 0; // the count moves on without the stage
  if (RunSettings.noClean) return stOutToFile(c);
  if (clean.protectDepth > 0) {
    if (!stOutToFile(c)) return 0;
    stTrackMarker(c);
    return 1;
  }
  unsigned step = stSteps()[clean.blankState][c];
  if ((step & stepBlank) && !stOutToFile(' ')) return 0;
  c = shownBytes.shown[c];
  if ((step & stepByte) && !stOutToFile(c)) return 0;
  clean.blankState = step >> stepNext;
  stTrackMarker(c);
  return 1;
}

namespace {

constexpr std::uint32_t caseBits = 0x20202020u;

// The first four bytes of the markers that begin with '<', each with bit 5
// set (which makes a letter lower case), as a word loaded from memory on this
// machine, in a set of 4096 bits: a bit for each hash. A '<' whose four
// bytes hash to an empty bit begins no marker. Bit 5 set lets a control
// byte pass for one of the markers' other bytes, which only costs the exact
// look of stMarkerAt.
struct LtPrefixes {
  std::uint64_t bits[64]{};
  static constexpr unsigned hash(std::uint32_t w) { return (w * 0x9E3779B1u) >> 20; }
  constexpr LtPrefixes() {
    for (const BlockMarker &m : blockMarkers) {
      if (m.text[0] != '<') continue;
      std::uint32_t w = 0;
      for (int k = 0; k < 4; ++k) {
        auto c = std::uint32_t{static_cast<unsigned char>(m.text[k])} | 0x20u;
        w |= std::endian::native == std::endian::little ? c << 8 * k : c << 8 * (3 - k);
      }
      unsigned h = hash(w);
      bits[h / 64] |= std::uint64_t{1} << h % 64;
    }
  }
  bool mayBe(std::uint32_t w) const {
    unsigned h = hash(w);
    return (bits[h / 64] >> h % 64) & 1;
  }
};
constexpr LtPrefixes ltPrefixes;

// What begins at `p`, a '<' or '-', with the bytes up to `end`: the row of
// the marker found there whole, markerNone, or markerCut when the bytes end
// inside what may still be one. Markers never overlap but where one voids
// the next, and none holds another, so taking them in the order in which
// they begin finds the ones the window finds.
constexpr int markerNone = -1;
constexpr int markerCut = -2;
int stMarkerAt(const unsigned char *p, const unsigned char *end) {
  std::size_t have = static_cast<std::size_t>(end - p);
  int found = markerNone;
  for (std::size_t i = 0; i < stMarkerRows(); ++i) {
    const BlockMarker &m = blockMarkers[i];
    std::size_t n =
        have < static_cast<std::size_t>(m.length) ? have : static_cast<std::size_t>(m.length);
    std::size_t k = 0;
    while (k < n && stUpper(p[k]) == static_cast<unsigned char>(m.text[k]))
      ++k;
    if (k < n) continue;
    if (n == static_cast<std::size_t>(m.length)) return static_cast<int>(i);
    found = markerCut;
  }
  return found;
}

constexpr int chunkSize = 64;

inline int stLowestBit(std::uint64_t x) {
  return std::countr_zero(x);
}

// 1 when the four bytes at `p`, a '<', begin like no marker: so it is for
// most '<', which begin a tag.
inline int stBeginsNoMarker(const unsigned char *p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return !ltPrefixes.mayBe(w | caseBits);
}

// 1 when a marker begins at `p`, a '<' or '-', or may begin there.
inline int stStopsAt(const unsigned char *p, const unsigned char *runEnd) {
  if (runEnd - p >= 4 && *p == '<' && stBeginsNoMarker(p)) return 0;
  return stMarkerAt(p, runEnd) != markerNone;
}

// How many of the `n` bytes at `p` come before the first that may begin a
// marker, `n` if none does; `marks` holds their '<' and '-'.
int stBeforeMarker(const unsigned char *p, int n, std::uint64_t marks,
                   const unsigned char *runEnd) {
  for (; marks != 0; marks &= marks - 1) {
    int i = stLowestBit(marks);
    if (i >= n) break;
    if (stStopsAt(p + i, runEnd)) return i;
  }
  return n;
}

// The same where `marks` holds only '<' and the chunk's 64 bytes and the
// three after them are there to look at.
int stBeforeLtMarker(const unsigned char *p, int n, std::uint64_t marks,
                     const unsigned char *runEnd) {
  if (n < chunkSize) marks &= (std::uint64_t{1} << n) - 1;
  for (; marks != 0; marks &= marks - 1) {
    int i = stLowestBit(marks);
    if (!stBeginsNoMarker(p + i) && stMarkerAt(p + i, runEnd) != markerNone) return i;
  }
  return n;
}

// The bytes of `keep` among the `n` at `p` go to `out` side by side, control
// bytes as blanks. Each piece of kept bytes is copied as 64 bytes, whatever
// its length, so that no branch depends on it: reads up to 64 bytes past the
// chunk and writes as far past the last byte written.
unsigned char *stKeepBytes(unsigned char *out, const unsigned char *p, std::uint64_t keep) {
  while (keep != 0) {
    int first = stLowestBit(keep);
    std::uint64_t rest = ~(keep >> first);
    int length = rest == 0 ? chunkSize - first : stLowestBit(rest);
    for (int j = 0; j < chunkSize; j += 16)
      stShow16(out + j, p + first + j);
    out += length;
    keep &= keep + (keep & (~keep + 1)); // the lowest run of ones cleared
  }
  return out;
}

// The chunk kernel works the blank rule out for 64 bytes at once, with bit
// masks in place of the state. What it takes from stBlankStep, checked below
// for both modes and every state:
// - A blank never has a blank ahead of it, goes out itself only in state 0,
//   and sets blankPending, keeping afterGt. So of a run of blanks only the
//   first can go out as itself, and it does unless the byte before the run
//   was '>' (`first & ~marked`); after '>' the run is held (`marked`), and
//   the state stays 3 to its end.
// - Any other byte goes out itself, and its next state depends on the byte
//   alone: afterGt for '>' (the `gt` mask), 0 for the rest. A blank goes out
//   ahead of it only in state 3, that is where a held run ends; so the last
//   blank of a held run is kept (`lastKept`) unless the byte after the run
//   drops it (`drops`).
// Which bytes drop a held blank is the one thing that the mode changes:
// '<' or none, as ltDropsHeld says for each mode.

constexpr bool stDropsHeld(bool fold, ByteKind kind) {
  return (stBlankStep(fold, heldState, kind) & stepBlank) == 0;
}

constexpr bool stKernelFitsRule() {
  for (bool fold : {false, true})
    for (unsigned state = 0; state < 4; ++state) {
      unsigned blank = stBlankStep(fold, state, kindBlank);
      if ((blank & stepBlank) || ((blank & stepByte) != 0) != (state == 0) ||
          blank >> stepNext != ((state & afterGtBit) | pendingBit))
        return false;
      for (ByteKind kind : {kindLt, kindGt, kindOther}) {
        unsigned step = stBlankStep(fold, state, kind);
        if (!(step & stepByte) || step >> stepNext != (kind == kindGt ? afterGtBit : 0) ||
            ((step & stepBlank) && state != heldState))
          return false;
      }
      if (stDropsHeld(fold, kindGt) || stDropsHeld(fold, kindOther)) return false;
    }
  return true;
}
static_assert(stKernelFitsRule(), "the chunk kernel no longer fits the blank rule");

// For each mode, the part of a chunk's '<' mask that drops a held blank.
constexpr std::uint64_t ltDropsHeld[2] = {stDropsHeld(false, kindLt) ? ~std::uint64_t{0} : 0,
                                          stDropsHeld(true, kindLt) ? ~std::uint64_t{0} : 0};

// Cleans the first `n` bytes of a chunk, n from 1 to 64, with their masks
// and `drops`, the bytes that drop a blank held before them, in the rule's
// `*state`, and returns where the output ends. A held run that reaches the
// end of the chunk leaves its last blank to the next.
unsigned char *stCleanChunk(unsigned char *out, const unsigned char *p, int n, const ChunkMasks &m,
                            std::uint64_t drops, unsigned *state) {
  const std::uint64_t valid = n == chunkSize ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  const std::uint64_t blank = m.blank & valid;
  unsigned s = *state;
  // A blank held after '>' at the end of the chunk before.
  if (s == heldState && (blank & 1) == 0 && (drops & 1) == 0) *out++ = ' ';
  const std::uint64_t afterBlank = blank << 1 | (s & pendingBit);
  const std::uint64_t afterGtByte = (m.gt & valid) << 1 | (s == afterGtBit);
  const std::uint64_t first = blank & ~afterBlank; // the first blank of each run
  // Runs that follow '>', marked at their first byte (a run held from the
  // chunk before at byte 0).
  const std::uint64_t marked = (first & afterGtByte) | (s == heldState ? blank & 1 : 0);
  // Adding a run's mark carries across the run onto the byte after it.
  const std::uint64_t sum = blank + marked;
  const bool carry = sum < blank;
  const std::uint64_t ends = sum & ~blank; // bytes right after a marked run
  const bool held = n == chunkSize ? carry : ((ends >> n) & 1) != 0;
  const std::uint64_t lastKept = ((ends & valid) & ~drops) >> 1;
  const std::uint64_t keep = (valid & ~blank) | (first & ~marked) | lastKept;
  if (keep == valid) {
    for (int j = 0; j < n; j += 16)
      stShow16(out + j, p + j);
    out += n;
  } else {
    out = stKeepBytes(out, p, keep);
  }
  // The state after the last byte: a blank's depends on whether its run is
  // held; any other byte's on the byte alone, in any state.
  if ((blank >> (n - 1)) & 1)
    s = (held ? afterGtBit : 0) | pendingBit;
  else
    s = p[n - 1] == '>' ? afterGtBit : 0;
  *state = s;
  return out;
}

// Copies [p, end), which callers keep shorter than `padSize`, into padBytes.
const unsigned char *stPadded(const unsigned char *p, const unsigned char *end) {
  auto have = static_cast<std::size_t>(end - p);
  std::memcpy(padBytes, p, have < padSize ? have : padSize);
  return padBytes;
}

// Counts the bytes written to the output buffer, which now end at `out`.
void stCountWritten(const unsigned char *out) {
  std::size_t written = static_cast<std::size_t>(out - (outBuffer + outState.bufferUsed));
  outState.bufferUsed += written;
  outState.count += static_cast<std::int32_t>(written);
}

// Keeps the rule's `state` and counts what was written up to `out`.
void stEndClean(unsigned state, const unsigned char *out) {
  clean.blankState = state;
  stCountWritten(out);
}

// Cleans [p, end) byte by byte into the output buffer, which has room for
// twice as many bytes, and stops before a '<' from `from` on that begins a
// marker or may begin one; `runEnd` bounds the look at the bytes that
// follow. Returns where it stopped.
const unsigned char *stCleanBytes(const unsigned char *p, const unsigned char *end,
                                  const unsigned char *runEnd, const unsigned char *from) {
  unsigned state = clean.blankState;
  unsigned char *out = outBuffer + outState.bufferUsed;
  const StepTable &steps = stSteps();
  for (; p < end; ++p) {
    if (*p == '<' && p >= from && stStopsAt(p, runEnd)) break;
    // The blank ahead and the byte are written in any case, and kept as
    // the step says, so that no branch depends on the byte.
    unsigned step = steps[state][*p];
    *out = ' ';
    out += step & stepBlank;
    *out = shownBytes.shown[*p];
    out += (step & stepByte) != 0;
    state = step >> stepNext;
  }
  stEndClean(state, out);
  return p;
}

// Spans shorter than this are cleaned byte by byte.
constexpr int shortSpan = 16;

// Room kept after the bytes of a chunk: its loads and stores reach past
// them.
constexpr int chunkSlack = 64 + 3;
static_assert(padSize >= chunkSize + chunkSlack, "a copied chunk must hold what its loads read");

// Cleans [p, end) into the output buffer, which has room for twice as many
// bytes and `chunkSlack` more, and stops before a byte that begins a marker
// or may begin one; `runEnd` bounds the look at the bytes that follow. The
// first byte has been looked at. Returns where it stopped.
const unsigned char *stCleanSpan(const unsigned char *p, const unsigned char *end,
                                 const unsigned char *runEnd) {
  // Most runs between tags are short: they take the rule's steps one byte
  // at a time, which need no masks.
  if (end - p < shortSpan) return stCleanBytes(p, end, runEnd, p + 1);
  unsigned state = clean.blankState;
  unsigned char *out = outBuffer + outState.bufferUsed;
  const unsigned char *start = p;
  const std::uint64_t ltDrops = ltDropsHeld[RunSettings.fold != 0];
  while (p < end) {
    int n = end - p < chunkSize ? static_cast<int>(end - p) : chunkSize;
    // Near the end of the run the chunk is copied, so that nothing past
    // the run is read.
    const unsigned char *from = p;
    if (runEnd - p < chunkSize + chunkSlack) from = stPadded(p, runEnd);
    // Short runs are common between tags: half a chunk is looked at when
    // that is all there is.
    ChunkMasks m;
    if (n <= chunkSize / 2)
      stChunkMasks<2, false>(from, &m);
    else
      stChunkMasks<4, false>(from, &m);
    // Outside protection "-->" does nothing, and no marker overlaps it but
    // one that begins before it: only '<' needs a look.
    std::uint64_t marks = m.lt;
    if (p == start) marks &= ~std::uint64_t{1}; // the caller's look
    int before = runEnd - p >= chunkSize + 3 ? stBeforeLtMarker(p, n, marks, runEnd)
                                             : stBeforeMarker(p, n, marks, runEnd);
    if (before > 0) out = stCleanChunk(out, from, before, m, m.lt & ltDrops, &state);
    p += before;
    if (before < n) break;
  }
  stEndClean(state, out);
  return p;
}

// The same for a protected block: the bytes go out unchanged.
const unsigned char *stCopySpan(const unsigned char *p, const unsigned char *end,
                                const unsigned char *runEnd) {
  const unsigned char *start = p;
  const bool inComment = clean.rawBlock == commentBlock;
  while (p < end) {
    int n = end - p < chunkSize ? static_cast<int>(end - p) : chunkSize;
    const unsigned char *from = p;
    if (runEnd - p < chunkSize) from = stPadded(p, runEnd);
    ChunkMasks m;
    if (inComment)
      stChunkMasks<4, true>(from, &m);
    else
      stChunkMasks<4, false>(from, &m);
    // Only in a comment does "-->" do anything.
    std::uint64_t marks = inComment ? m.lt | m.dash : m.lt;
    if (p == start) marks &= ~std::uint64_t{1}; // the caller's look
    int before = stBeforeMarker(p, n, marks, runEnd);
    p += before;
    if (before < n) break;
  }
  std::size_t n = static_cast<std::size_t>(p - start);
  std::memcpy(outBuffer + outState.bufferUsed, start, n);
  stCountWritten(outBuffer + outState.bufferUsed + n);
  return p;
}

// Handles the bytes of the marker `m` at `p` as outPutChar would one by one,
// and then what it does; the output buffer has room for `markerRoom` bytes.
constexpr std::size_t markerRoom = windowSize + 1;
void stPassMarker(int row, const unsigned char *p) {
  const BlockMarker &m = blockMarkers[row];
  auto length = static_cast<std::size_t>(m.length);
  unsigned char *out = outBuffer + outState.bufferUsed;
  if (clean.protectDepth == 0) {
    unsigned step = markerSteps.step[RunSettings.fold != 0][clean.blankState][row];
    if (step & stepBlank) *out++ = ' ';
    clean.blankState = step >> stepNext;
  }
  std::memcpy(out, p, length);
  stCountWritten(out + length);
  stApplyMarker(m);
}

// The longest span cleaned at once; the buffer keeps room for twice as much.
// A span is not shortened below the floor to fit what is left of the buffer.
constexpr std::size_t spanMax = outBufferSize / 4;
constexpr std::size_t spanFloor = 4096;

// Cleans a run in full, as outPutRun promises.
int stCleanRun(const unsigned char *run, std::size_t size, std::size_t *handled) {
  const unsigned char *p = run, *end = run + size;
  while (p < end) {
    std::size_t span = static_cast<std::size_t>(end - p);
    if (span > spanMax) span = spanMax;
    // Near the limit the span shrinks until even its worst case fits.
    if (!outRoomFor(2 * span))
      span = static_cast<std::size_t>(RunSettings.maxOut - outState.count) / 2;
    int marker = markerNone;
    if (clean.slowLeft == 0 && span != 0 && markerBytes.begins[*p] && stStopsAt(p, end))
      marker = stMarkerAt(p, end);
    // A marker goes out whole, unless it might reach the limit.
    if (marker >= 0 && outRoomFor(markerRoom)) {
      if (outBufferSize - outState.bufferUsed < markerRoom && !outFlushOutput()) {
        outWriteFailed();
        break;
      }
      stPassMarker(marker, p);
      p += blockMarkers[marker].length;
      continue;
    }
    // What the window must decide goes byte by byte.
    if (clean.slowLeft > 0 || span == 0 || marker != markerNone) {
      if (!outPutChar(*p)) break;
      ++p;
      continue;
    }
    // The buffer is written out when even a short span might not fit,
    // and a long span shrinks to what fits, so that writes stay large.
    std::size_t room = outBufferSize - outState.bufferUsed;
    if (room < 2 * std::min(span, spanFloor) + chunkSlack) {
      if (!outFlushOutput()) {
        outWriteFailed();
        break;
      }
      room = outBufferSize - outState.bufferUsed;
    }
    if (2 * span + chunkSlack > room) span = (room - chunkSlack) / 2;
    p = clean.protectDepth == 0 ? stCleanSpan(p, p + span, end) : stCopySpan(p, p + span, end);
  }
  *handled = static_cast<std::size_t>(p - run);
  return p == end ? 1 : 0;
}

// A run that does not wait, as the run asks: cleaned, or with "-noclean"
// written as it is.
int stPassRun(const unsigned char *run, std::size_t size, std::size_t *handled) {
  return RunSettings.noClean ? outRunToFile(run, size, handled) : stCleanRun(run, size, handled);
}

} // namespace

int outCleanStaged() {
  std::size_t size = clean.stageUsed, handled = 0;
  clean.stageUsed = 0;
  clean.stageRoom = 0;
  if (size == 0) return 1;
  return stPassRun(stageBytes, size, &handled);
}

namespace {

// 1 when a run of `size` bytes, at most `most`, may wait in the stage now:
// a run writes at most one byte for each of its own, and one blank held from
// before, so none of the bytes that wait could reach the limit. With
// "-noclean" they wait as well, and go out as they are.
inline bool stStageTakes(std::size_t size, std::size_t most) {
  return size <= most && size <= clean.stageRoom - clean.stageUsed && outStageRuns;
}

// How many bytes may wait now: as many as the stage holds, and so many that
// even with one more blank they cannot reach the limit.
std::size_t stStageRoom() {
  std::int64_t left = std::int64_t{RunSettings.maxOut} - outState.count - 1;
  if (left <= 0) return 0;
  return left < static_cast<std::int64_t>(stageSize) ? static_cast<std::size_t>(left) : stageSize;
}

// outPutRun but for a short run that fits the stage as it is; kept apart,
// so that the short run's way in saves no registers.
[[gnu::noinline]] int stPutRun(const unsigned char *run, std::size_t size, std::size_t *handled) {
  if (size <= stageRunMax && outStageRuns) {
    if (clean.stageUsed != 0 && !outCleanStaged()) {
      *handled = 0;
      return 0;
    }
    clean.stageRoom = stStageRoom();
    if (size <= clean.stageRoom) return outPutRun(run, size, handled);
  }
  if (clean.stageUsed != 0 && !outCleanStaged()) {
    *handled = 0;
    return 0;
  }
  clean.stageRoom = 0; // the count moves on without the stage
  return stPassRun(run, size, handled);
}

} // namespace

int outPutRun(const unsigned char *run, std::size_t size, std::size_t *handled) {
  // A short run waits with the others before it.
  if (stStageTakes(size, stageRunMax)) {
    std::memcpy(stageBytes + clean.stageUsed, run, size);
    clean.stageUsed += size;
    *handled = size;
    return 1;
  }
  return stPutRun(run, size, handled);
}

void outResetCleaner() {
  clean = CleanState{};
}
