// Reading files and variable texts, the scanner that separates text from
// special tags, the tag buffer and the output gate.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "main/settings.h"
#include "out/out.h"
#include "pars/pars.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"
#include "vars/vars.h"

char *tagBuffer = nullptr;
int condDepth = 0;
int skipDepth = 0;
int openDepth = 0;

static int tagWritePos = 0;
static int tagLimit = 0;
static ScanState scanState = scanText;
static int pendingLt = 0;            // a '<' waits for the next byte
static unsigned char closeQuote = 0; // ends the current quoted section
static int parsInitDone = 0;

int stOutChar(unsigned char c) {
  return skipDepth != 0 ? 1 : outPutChar(c);
}

static int stNextCharToTag(unsigned char c) {
  tagBuffer[tagWritePos++] = static_cast<char>(c);
  if (c == 0) tagWritePos = 0;
  if (tagWritePos == tagLimit) {
    shdReport(shdErrTagOverflow, "pars|stNextCharToTag");
    return 0;
  }
  return 1;
}

static int stScanChar(unsigned char c) {
  switch (scanState) {
  case scanText:
    if (pendingLt) {
      pendingLt = 0;
      if (c == '#') {
        scanState = scanTag;
        return 1;
      }
      if (!stOutChar('<')) return 0;
    }
    if (c == '<') {
      pendingLt = 1;
      return 1;
    }
    return stOutChar(c);
  case scanTag:
    if (unsigned char closer = stClosingQuote(c)) {
      closeQuote = closer;
      scanState = scanQuoted;
      return stNextCharToTag(c);
    }
    if (c == '>') {
      scanState = scanText;
      if (!stNextCharToTag(0)) return 0;
      return stUseTag();
    }
    return stNextCharToTag(c);
  case scanQuoted:
    if (c == closeQuote) scanState = scanTag;
    return stNextCharToTag(c);
  }
  return 0;
}

// Bytes that end a run of tag text outside quotes: '>' and the opening
// quote characters, which the scanner handles one at a time.
struct TagStops {
  bool stops[256]{};
  constexpr TagStops() {
    for (unsigned char c : {'>', '"', '\'', '(', '[', '{'})
      stops[c] = true;
  }
};
static constexpr TagStops tagStops;

// The first byte in [p, end) that ends a run of tag text, or `end`: eight
// bytes at a time, with one branch for each eight.
static const unsigned char *stTagStop(const unsigned char *p, const unsigned char *end) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  for (; end - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    std::uint64_t hits = stZeroBytes(x ^ (ones * '>')) | stZeroBytes(x ^ (ones * '"')) |
                         stZeroBytes(x ^ (ones * '\'')) | stZeroBytes(x ^ (ones * '(')) |
                         stZeroBytes(x ^ (ones * '[')) | stZeroBytes(x ^ (ones * '{'));
    if (hits != 0) return p + stFirstFlagged(hits);
  }
  while (p < end && !tagStops.stops[*p])
    ++p;
  return p;
}

// Appends `n` bytes, none of them NUL, to the tag buffer, as stNextCharToTag
// would one at a time: the byte that fills the buffer is stored and reported,
// and `*stop` points at it.
static int stTagRun(const unsigned char *p, std::size_t n, const unsigned char **stop) {
  auto room = static_cast<std::size_t>(tagLimit - tagWritePos - 1);
  if (n > room) {
    std::memcpy(tagBuffer + tagWritePos, p, room + 1);
    tagWritePos = tagLimit;
    shdReport(shdErrTagOverflow, "pars|stNextCharToTag");
    *stop = p + room;
    return 0;
  }
  std::memcpy(tagBuffer + tagWritePos, p, n);
  tagWritePos += static_cast<int>(n);
  return 1;
}

int stOutText(const unsigned char *p, std::size_t n, const unsigned char *readable) {
  std::size_t handled = 0;
  return skipDepth != 0 ? 1 : outPutRunWithin(p, n, readable, &handled);
}

// The output gate for a run of text, which bytes up to `end` follow; on
// failure `*stop` points at the byte that failed.
static int stOutRun(const unsigned char *p, std::size_t n, const unsigned char *end,
                    const unsigned char **stop) {
  if (skipDepth != 0) return 1;
  std::size_t handled = 0;
  if (outPutRunWithin(p, n, end, &handled)) return 1;
  *stop = p + handled;
  return 0;
}

// The first "<#" in [p, end), or null. Tags come every few dozen bytes in
// a page of them, where a call of memchr for each costs more than the
// search: where the compiler has SSE2 the first 64 bytes are looked at as
// one mask (a shorter rest sixteen bytes at a time), and only a longer
// stretch of text goes to memchr.
static const unsigned char *stFindTagStart(const unsigned char *p, const unsigned char *end) {
  const unsigned char *start = p;
#if defined(__SSE2__)
  const __m128i hash = _mm_set1_epi8('#');
  if (end - p >= 64) {
    // All four at once, so that no branch depends on where the tag is.
    std::uint64_t m = 0;
    for (int k = 0; k < 64; k += 16)
      m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(
               _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)), hash)))}
           << k;
    for (; m != 0; m &= m - 1) {
      const unsigned char *h = p + std::countr_zero(m);
      if (h > start && h[-1] == '<') return h - 1;
    }
    p += 64;
  } else {
    for (; end - p >= 16; p += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, hash))); m != 0;
           m &= m - 1) {
        const unsigned char *h = p + std::countr_zero(m);
        if (h > start && h[-1] == '<') return h - 1;
      }
    }
  }
#endif
  for (const unsigned char *h = p; (h = static_cast<const unsigned char *>(
                                        std::memchr(h, '#', static_cast<std::size_t>(end - h))));
       ++h)
    if (h > start && h[-1] == '<') return h - 1;
  return nullptr;
}

// Scans [p, end), which holds no NUL, as stScanChar would byte by byte: runs
// of text go to the output and runs of tag text to the tag buffer in one
// call each, and only the bytes that change the state pass stScanChar. On
// failure `*stop` points at the byte that failed.
static int stScanBytes(const unsigned char *p, const unsigned char *end,
                       const unsigned char **stop) {
  while (p < end) {
    const unsigned char *q;
    if (scanState == scanText && !pendingLt) {
      // The text runs to the next "<#", or to a '<' whose next byte is not
      // here yet; any other '<' is text like its neighbours. HTML has far
      // fewer '#' than '<', so the search is for the '#'.
      q = stFindTagStart(p, end);
      if (!q && end[-1] == '<') q = end - 1;
      if (!q) return stOutRun(p, static_cast<std::size_t>(end - p), end, stop);
      if (q > p && !stOutRun(p, static_cast<std::size_t>(q - p), end, stop)) return 0;
      // A short tag that ends in this run is split as it is copied, in one
      // pass; any other takes the byte path from its '#'.
      if (end - q > 2) {
        if (const unsigned char *gt = stSplitTag(q + 2, end)) {
          if (!stRunTag()) {
            *stop = gt;
            return 0;
          }
          p = gt + 1;
          continue;
        }
      }
      pendingLt = 1;
      p = q + 1;
      continue;
    }
    if (scanState == scanTag) {
      q = stTagStop(p, end);
    } else if (scanState == scanQuoted) {
      q = static_cast<const unsigned char *>(
          std::memchr(p, closeQuote, static_cast<std::size_t>(end - p)));
      if (!q) q = end;
    } else {
      q = p; // a held-back '<': the next byte decides
    }
    if (q > p && !stTagRun(p, static_cast<std::size_t>(q - p), stop)) return 0;
    if (q == end) return 1;
    if (!stScanChar(*q)) {
      *stop = q;
      return 0;
    }
    p = q + 1;
  }
  return 1;
}

static long stCountLines(const unsigned char *p, const unsigned char *end) {
  // Sixty-four bytes at a time into a byte-sized count, which the compiler
  // turns into vector compares.
  long lines = 0;
  for (; end - p >= 64; p += 64) {
    unsigned char n = 0;
    for (int i = 0; i < 64; ++i)
      n = static_cast<unsigned char>(n + (p[i] == '\n'));
    lines += n;
  }
  for (; p < end; ++p)
    lines += *p == '\n';
  return lines;
}

// Scans bytes of a file: NUL bytes are neither scanned nor counted. `*line`
// advances by the line feeds scanned, up to the failing byte on failure.
static int stScanFileBytes(const unsigned char *p, const unsigned char *end, long *line) {
  while (p < end) {
    const auto *nul =
        static_cast<const unsigned char *>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    const unsigned char *q = nul ? nul : end;
    const unsigned char *stop = q;
    int ok = stScanBytes(p, q, &stop);
    *line += stCountLines(p, stop);
    if (!ok) return 0;
    p = nul ? q + 1 : end;
  }
  return 1;
}

// Ends a failed file translation: reports, closes the file if it is open (the
// result is not looked at) and releases the copy of the name.
static int stReadFail(int code, std::FILE *f, char *copy, long line = 0) {
  shdReport(code, "pars|stReadFile", copy, nullptr, line);
  if (f) std::fclose(f);
  std::free(copy);
  return 0;
}

// Files are read in blocks, one block for each level of nesting, made when
// the level is first reached and kept to the end of the run. The input file
// has the largest: 64 KB, which stays in the core's cache from the read to
// the scan (a block of 1 MB measured slower, in the kernel's copy as well);
// all levels together stay within a few MB. An insert at the deepest level
// uses the level below it.
static unsigned char *readBlocks[parsMaxDepth + 2];

std::size_t stReadBlockSize(int depth) {
  return depth == 1 ? std::size_t{1} << 16 : std::size_t{1} << 15;
}

unsigned char *stReadBlock(int depth) {
  if (!readBlocks[depth])
    readBlocks[depth] = static_cast<unsigned char *>(std::malloc(stReadBlockSize(depth)));
  return readBlocks[depth];
}

// A '<' held back at the very end of the input file is text; elsewhere the
// next byte decides.
static int stEndOfInput() {
  if (openDepth != 1 || !pendingLt) return 1;
  pendingLt = 0;
  return stOutChar('<');
}

// Translates a kept file. Its row's copy of the name serves the message of
// a failure: the row stays while the file is read, also when an "exec" in it
// has it forgotten. Lines are counted only for that message.
static int stReadKept(KeptFile *kept) {
  ++kept->readers;
  ++openDepth;
  long line = 1;
  const unsigned char *p = kept->bytes;
  const unsigned char *end = p + kept->size;
  const unsigned char *stop = end;
  int ok = kept->hasNul ? stScanFileBytes(p, end, &line) : stScanBytes(p, end, &stop);
  if (!ok && !kept->hasNul) line += stCountLines(p, stop);
  if (ok) ok = stEndOfInput();
  --openDepth;
  if (!ok) shdReport(shdErrFileLine, "pars|stReadFile", kept->name, nullptr, line);
  stReleaseKept(kept);
  return ok;
}

// A file of at least 1 MB is scanned from memory mapped on it where the
// system can, which spares the kernel's copy of every byte into the block;
// a smaller one costs less to read than to map. Mapped, a file cut short
// while it is scanned fails with a read error.
static constexpr unsigned long long mapFileMin = 1u << 20;

static int stScanPiece(const unsigned char *p, const unsigned char *end, void *line) {
  return stScanFileBytes(p, end, static_cast<long *>(line));
}

int stReadFile(const char *name) {
  if (KeptFile *kept = stFindKept(name)) return stReadKept(kept);
  char *copy = shdMakeStrCopy(name);
  if (!copy) {
    shdReport(shdErrFileLine, "pars|stReadFile", name, nullptr, 1);
    return 0;
  }
  std::FILE *f = shdOpenRead(copy);
  if (!f) return stReadFail(shdErrOpen, nullptr, copy);
  if (KeptFile *kept = stKeepFile(copy, f)) {
    std::free(copy);
    if (std::fclose(f) != 0) {
      shdReport(shdErrClose, "pars|stReadFile", kept->name);
      return 0;
    }
    return stReadKept(kept);
  }
  unsigned char *block = stReadBlock(openDepth + 1);
  if (!block) {
    shdReport(shdErrNoMemory, "pars|stReadFile");
    return stReadFail(shdErrFileLine, f, copy, 1);
  }
  std::size_t blockSize = stReadBlockSize(++openDepth);
  long line = 1;
  int ok = 1;
  ShdFileInfo info;
  if (shdRegularFileInfo(f, &info) && info.size >= mapFileMin) {
    unsigned long long done = 0;
    ok = shdScanMapped(f, info.size, stScanPiece, &line, &done);
    if (ok < 0) {
      --openDepth;
      return stReadFail(shdErrRead, f, copy);
    }
  }
  for (std::size_t n; ok && (n = std::fread(block, 1, blockSize, f)) > 0;)
    ok = stScanFileBytes(block, block + n, &line);
  if (ok) ok = stEndOfInput();
  --openDepth;
  if (!ok) return stReadFail(shdErrFileLine, f, copy, line);
  // A read error is a failure, not the end of the file.
  if (std::ferror(f)) return stReadFail(shdErrRead, f, copy);
  if (std::fclose(f) != 0) return stReadFail(shdErrClose, nullptr, copy);
  std::free(copy);
  return 1;
}

// The text of a variable is translated from a copy, since the translation
// may change the variable; the name follows it, for the message of a
// failure. Each level of nesting keeps its copy's memory to the end of the
// run and grows it when a text does not fit, so a translation allocates
// only when its text is longer than any before at its level.
static char *varCopies[parsMaxDepth + 2];
static std::size_t varCopyRooms[parsMaxDepth + 2];

// Room for `size` bytes in the copy of level `depth`; null when memory runs
// out.
static char *stVarCopy(int depth, std::size_t size) {
  if (size > varCopyRooms[depth]) {
    std::free(varCopies[depth]);
    varCopies[depth] = static_cast<char *>(std::malloc(size));
    varCopyRooms[depth] = varCopies[depth] ? size : 0;
  }
  return varCopies[depth];
}

// A text translated before may be replayed. The name lies in the tag
// buffer, which a replay leaves alone, so the messages print it as it is.
static int stReplayVar(ReplayText *r, const char *name) {
  ++openDepth;
  const unsigned char *text = nullptr, *stop = nullptr;
  int ok = stReplay(r, &text, &stop);
  --openDepth;
  if (!ok) shdReport(shdErrVarLine, "pars|stReadVar", name, nullptr, 1 + stCountLines(text, stop));
  return ok;
}

int stReadVar(const char *name, std::size_t length, VarsCache *cache) {
  std::size_t valueSize = 0;
  const char *value = varsGetSizedValue(name, length, &valueSize, cache);
  if (value)
    if (ReplayText *r = stFindReplay(value, valueSize)) return stReplayVar(r, name);
  std::size_t nameSize = length + 1;
  char *text = value ? stVarCopy(openDepth + 1, valueSize + nameSize) : nullptr;
  if (value && !text) shdReport(shdErrNoMemory, "pars|stReadVar");
  if (!text) {
    shdReport(shdErrVarLine, "pars|stReadVar", name, nullptr, 1);
    return 0;
  }
  std::memcpy(text, value, valueSize);
  char *copy = text + valueSize;
  std::memcpy(copy, name, nameSize);
  ++openDepth;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p + valueSize;
  const unsigned char *stop = end;
  int ok = stScanBytes(p, end, &stop);
  --openDepth;
  if (!ok) shdReport(shdErrVarLine, "pars|stReadVar", copy, nullptr, 1 + stCountLines(p, stop));
  return ok;
}

void parsResetForTest() {
  stClearReplays();
  scanState = scanText;
  pendingLt = 0;
  closeQuote = 0;
  condDepth = 0;
  skipDepth = 0;
  openDepth = 0;
  tagWritePos = 0;
}

int parsInitialization() {
  if (parsInitDone) return 0;
  tagBuffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(RunSettings.tagSize)));
  if (!tagBuffer) {
    shdReport(shdErrNoMemory, "parsInitialization");
    return 0;
  }
  tagWritePos = 0;
  tagLimit = RunSettings.tagSize - 1;
  parsInitDone = 1;
  return 1;
}

int parsTranslate() {
  if (!stReadFile(RunSettings.inputName)) return 0;
  // A tag still open when the input file ends would otherwise vanish.
  if (scanState != scanText) {
    shdReport(shdErrUnfinishedTag, "parsTranslate", RunSettings.inputName);
    return 0;
  }
  return 1;
}

int parsDeinitialization() {
  if (!parsInitDone) return 0;
  std::free(tagBuffer);
  tagBuffer = nullptr;
  stFreeKeptFiles();
  stClearReplays();
  for (unsigned char *&block : readBlocks) {
    std::free(block);
    block = nullptr;
  }
  for (int depth = 0; depth < parsMaxDepth + 2; ++depth) {
    std::free(varCopies[depth]);
    varCopies[depth] = nullptr;
    varCopyRooms[depth] = 0;
  }
  parsInitDone = 0;
  if ((condDepth != 0 || skipDepth != 0) && shdGetErrorCode() == 0) {
    shdReport(shdErrNesting, "parsDeinitialization");
    return 0;
  }
  return 1;
}
