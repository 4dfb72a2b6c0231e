// The output cleaner. Outside protected blocks it folds every run of blanks
// and control bytes into one blank and drops the runs between tags; comments
// and PRE, SCRIPT and XMP blocks pass unchanged.
#include <cstring>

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

void stTrackMarker(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
  markerPos = (markerPos + 1) & (ringSize - 1);
  markerWindow[markerPos] = markerWindow[markerPos + ringSize] = c;
  markerTotal += c;
  markerTotals[markerPos] = markerTotal;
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

void outResetCleaner() {
  protectDepth = 0;
  inComment = 0;
  afterGt = 0;
  blankPending = 1;
  markerPos = 0;
  markerTotal = 0;
  stClearWindow();
}
