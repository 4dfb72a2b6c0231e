// Reading files and variable texts, the scanner that separates text from
// special tags, the tag buffer and the output gate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "main/settings.h"
#include "out/out.h"
#include "pars/pars.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"
#include "vars/vars.h"

ParsState pars;
int parsByteScan = 0;

static int stOutChar(unsigned char c) {
  return pars.skipDepth != 0 ? 1 : outPutChar(c);
}

// Reports error 10 for the tag that fills the tag buffer and returns 0.
static int stTagOverflow() {
  ShdTag tag{pars.tagBuffer, static_cast<std::size_t>(pars.tagLimit), 0};
  shdReportTag(shdErrTagOverflow, "pars|stNextCharToTag", tag);
  pars.failedAtTag = 1;
  return 0;
}

static int stNextCharToTag(unsigned char c) {
  pars.tagBuffer[pars.tagWritePos++] = static_cast<char>(c);
  if (c == 0) pars.tagWritePos = 0;
  if (pars.tagWritePos == pars.tagLimit) return stTagOverflow();
  return 1;
}

static int stScanChar(unsigned char c) {
  switch (pars.scanState) {
  case scanText:
    if (pars.pendingLt) {
      pars.pendingLt = 0;
      if (c == '#') {
        pars.scanState = scanTag;
        return 1;
      }
      if (!stOutChar('<')) return 0;
    }
    if (c == '<') {
      pars.pendingLt = 1;
      return 1;
    }
    return stOutChar(c);
  case scanTag:
    if (unsigned char closer = parsClosingQuote(c)) {
      pars.closeQuote = closer;
      pars.scanState = scanQuoted;
      return stNextCharToTag(c);
    }
    if (c == '>') {
      pars.scanState = scanText;
      pars.tagLength = static_cast<std::size_t>(pars.tagWritePos);
      if (!stNextCharToTag(0)) return 0;
      return parsUseTag();
    }
    return stNextCharToTag(c);
  case scanQuoted:
    if (c == pars.closeQuote) pars.scanState = scanTag;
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

// The first byte in [p, end) that ends a run of tag text, or `end`.
static const unsigned char *stTagStop(const unsigned char *p, const unsigned char *end) {
  while (p < end && !tagStops.stops[*p])
    ++p;
  return p;
}

// Appends `n` bytes, none of them NUL, to the tag buffer, as stNextCharToTag
// would one at a time: the byte that fills the buffer is stored and reported,
// and `*stop` points at it.
static int stTagRun(const unsigned char *p, std::size_t n, const unsigned char **stop) {
  auto room = static_cast<std::size_t>(pars.tagLimit - pars.tagWritePos - 1);
  if (n > room) {
    std::memcpy(pars.tagBuffer + pars.tagWritePos, p, room + 1);
    pars.tagWritePos = pars.tagLimit;
    *stop = p + room;
    return stTagOverflow();
  }
  std::memcpy(pars.tagBuffer + pars.tagWritePos, p, n);
  pars.tagWritePos += static_cast<int>(n);
  return 1;
}

int parsOutText(const unsigned char *p, std::size_t n) {
  if (pars.skipDepth != 0) return 1;
  if (parsByteScan) {
    for (const unsigned char *end = p + n; p < end; ++p)
      if (!outPutChar(*p)) return 0;
    return 1;
  }
  std::size_t handled = 0;
  return outPutRun(p, n, &handled);
}

// The output gate for a run of text; on failure `*stop` points at the byte
// that failed.
static int stOutRun(const unsigned char *p, std::size_t n, const unsigned char **stop) {
  if (pars.skipDepth != 0) return 1;
  std::size_t handled = 0;
  if (outPutRun(p, n, &handled)) return 1;
  *stop = p + handled;
  return 0;
}

// The first "<#" in [p, end), or null. HTML has far fewer '#' than '<', so
// the search is for the '#'.
static const unsigned char *stFindTagStart(const unsigned char *p, const unsigned char *end) {
  for (const unsigned char *h = p; (h = static_cast<const unsigned char *>(
                                        std::memchr(h, '#', static_cast<std::size_t>(end - h))));
       ++h)
    if (h > p && h[-1] == '<') return h - 1;
  return nullptr;
}

// Scans [p, end), which holds no NUL, as stScanChar would byte by byte: runs
// of text go to the output and runs of tag text to the tag buffer in one
// call each, and only the bytes that change the state pass stScanChar. On
// failure `*stop` points at the byte that failed.
static int stScanBytes(const unsigned char *p, const unsigned char *end,
                       const unsigned char **stop) {
  if (parsByteScan) {
    for (; p < end; ++p) {
      // Each '<' in text may begin a tag: its place is kept as the run path
      // keeps it.
      if (*p == '<' && pars.scanState == scanText) pars.tagAt = p;
      if (!stScanChar(*p)) {
        *stop = p;
        return 0;
      }
    }
    return 1;
  }
  while (p < end) {
    const unsigned char *q;
    if (pars.scanState == scanText && !pars.pendingLt) {
      // The text runs to the next "<#", or to a '<' whose next byte is not
      // here yet; any other '<' is text like its neighbours.
      q = stFindTagStart(p, end);
      if (!q && end[-1] == '<') q = end - 1;
      if (!q) return stOutRun(p, static_cast<std::size_t>(end - p), stop);
      if (q > p && !stOutRun(p, static_cast<std::size_t>(q - p), stop)) return 0;
      // A short tag that ends in this run is split as it is copied, in one
      // pass; any other takes the byte path from its '#'.
      pars.tagAt = q;
      if (end - q > 2) {
        if (const unsigned char *gt = parsSplitTag(q + 2, end)) {
          if (!parsRunTag()) {
            pars.failedAtTag = 1;
            *stop = gt;
            return 0;
          }
          p = gt + 1;
          continue;
        }
      }
      pars.pendingLt = 1;
      p = q + 1;
      continue;
    }
    if (pars.scanState == scanTag) {
      q = stTagStop(p, end);
    } else if (pars.scanState == scanQuoted) {
      q = static_cast<const unsigned char *>(
          std::memchr(p, pars.closeQuote, static_cast<std::size_t>(end - p)));
      if (!q) q = end;
    } else {
      q = p; // a held-back '<': the next byte decides
      // A second '<' is held back in its place.
      if (*q == '<') pars.tagAt = q;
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

// Where a level of translation stands, so that a place among its bytes can
// be told: the file or variable it translates, the bytes it scans now and
// the line at their start. Lines are not counted as bytes pass; a place is
// told from the bytes only when the diagnostic line needs it.
struct ScanPlace {
  const char *name;
  const unsigned char *start;
  const unsigned char *end;
  long line;
  int lineStart; // `start` begins a line: the first bytes, or bytes after a line feed
  long endLine;  // the line at `end` once it has been counted, else 0
};

static int stIsIn(const ScanPlace &sp, const unsigned char *at) {
  auto a = reinterpret_cast<std::uintptr_t>(at);
  return at && a >= reinterpret_cast<std::uintptr_t>(sp.start) &&
         a < reinterpret_cast<std::uintptr_t>(sp.end);
}

// The line of `at` and its column in bytes from 1; 0 for the column when its
// line began before these bytes. Where the line at the end is known, the
// lines are counted on the shorter side of `at`: a tag still open at the end
// of a read block lies near its end.
static void stTell(const ScanPlace &sp, const unsigned char *at, long *line, long *column) {
  if (sp.endLine && sp.end - at < at - sp.start)
    *line = sp.endLine - stCountLines(at, sp.end);
  else
    *line = sp.line + stCountLines(sp.start, at);
  const unsigned char *p = at;
  while (p > sp.start && p[-1] != '\n')
    --p;
  *column = p > sp.start || sp.lineStart ? static_cast<long>(at - p) + 1 : 0;
}

// Copies `name` into the kept place, whose room grows when the name does not
// fit; without memory for it the place is not known.
static int stKeepName(KeptPlace *kept, const char *name) {
  std::size_t size = std::strlen(name) + 1;
  if (size > kept->room) {
    std::free(kept->name);
    kept->name = static_cast<char *>(std::malloc(size));
    kept->room = kept->name ? size : 0;
  }
  kept->known = kept->name != nullptr;
  if (kept->known) std::memcpy(kept->name, name, size);
  return kept->known;
}

static void stKeepPlace(KeptPlace *kept, const ScanPlace &sp, const unsigned char *at) {
  if (stKeepName(kept, sp.name)) stTell(sp, at, &kept->line, &kept->column);
}

void parsCopyPlace(KeptPlace *to, const KeptPlace &from) {
  if (!from.known) {
    to->known = 0;
    return;
  }
  if (!stKeepName(to, from.name)) return;
  to->line = from.line;
  to->column = from.column;
}

// Keeps the text of the tag that opened block `b`, from the bytes after its
// "<#" up to its '>' (NUL bytes, which the scanner skips, left out); what
// does not fit is cut.
static void stKeepBlockTag(OpenBlock *b, const unsigned char *end) {
  const unsigned char *p = b->at + 1;
  while (p < end && *p == 0)
    ++p;
  unsigned char closer = 0;
  std::size_t n = 0;
  for (++p; p < end; ++p) {
    unsigned char c = *p;
    if (c == 0) continue;
    if (closer) {
      if (c == closer) closer = 0;
    } else if (c == '>') {
      break;
    } else {
      closer = parsClosingQuote(c);
    }
    if (n < sizeof b->tag) b->tag[n++] = static_cast<char>(c);
  }
  b->tagLength = n;
}

// The bytes of `sp` are done with: a tag still open and the blocks still
// open that began among them keep their places, told now. Blocks opened at
// outer levels lie below those of this one, so the walk stops at the first.
static void stKeepOpenPlaces(const ScanPlace &sp) {
  if ((pars.scanState != scanText || pars.pendingLt) && stIsIn(sp, pars.tagAt)) {
    stKeepPlace(&pars.tagPlace, sp, pars.tagAt);
    pars.tagAt = nullptr;
  }
  for (int i = pars.condDepth < openBlockMax ? pars.condDepth : openBlockMax; i-- > 0;) {
    OpenBlock &b = pars.openBlocks[i];
    if (!b.at) continue;
    if (!stIsIn(sp, b.at)) break;
    stKeepPlace(&b.place, sp, b.at);
    stKeepBlockTag(&b, sp.end);
    b.at = nullptr;
  }
}

// Mostly nothing is open when a file or a variable's text ends.
static inline void stLeaveBytes(const ScanPlace &sp) {
  if (pars.scanState != scanText || pars.pendingLt || pars.condDepth != 0) stKeepOpenPlaces(sp);
}

// Names the place of the run's first failure, which the scan of `sp` met: a
// failed tag by its '<', anything else by `line`, the line of the failing
// byte. An inner level has named it already where there is one.
static void stNoteFailure(const ScanPlace &sp, long line) {
  if (pars.failedAtTag) {
    pars.failedAtTag = 0;
    if (stIsIn(sp, pars.tagAt)) {
      long column = 0;
      stTell(sp, pars.tagAt, &line, &column);
      shdNotePlace(sp.name, line, column);
      return;
    }
    if (!pars.tagAt && pars.tagPlace.known) {
      shdNotePlace(pars.tagPlace.name, pars.tagPlace.line, pars.tagPlace.column);
      return;
    }
  }
  shdNotePlace(sp.name, line, 0);
}

// Ends a failed file translation: reports, names the place of a failed scan
// of `sp`, closes the file if it is open (the result is not looked at) and
// releases the copy of the name.
// Code 0: the failure was reported already.
static int stReadFail(int code, std::FILE *f, char *copy, long line = 0,
                      const ScanPlace *sp = nullptr) {
  if (code) shdReport(code, "pars|stReadFile", copy, nullptr, line);
  if (sp) stNoteFailure(*sp, line);
  if (f) std::fclose(f);
  std::free(copy);
  return 0;
}

// Files are read in blocks, one block for each level of nesting, made when
// the level is first reached and kept to the end of the run. The input file
// has the largest: 64 KB, which stays in the core's cache from the read to
// the scan; all levels together stay within a few MB. An insert at the
// deepest level uses the level below it.
std::size_t parsReadBlockSize(int depth) {
  return depth == 1 ? std::size_t{1} << 16 : std::size_t{1} << 15;
}

unsigned char *parsReadBlock(int depth) {
  unsigned char *&block = pars.level[depth].readBlock;
  if (!block) block = static_cast<unsigned char *>(std::malloc(parsReadBlockSize(depth)));
  return block;
}

// A '<' held back at the very end of the input file is text; elsewhere the
// next byte decides.
static int stEndOfInput() {
  if (pars.openDepth != 1 || !pars.pendingLt) return 1;
  pars.pendingLt = 0;
  return stOutChar('<');
}

// Translates a kept file. Its row's copy of the name serves the message of
// a failure: the row stays while the file is read, also when an "exec" in it
// has it forgotten. Lines are counted only for that message: up to the
// failing byte, or to the end when the held-back '<' at the end failed.
static int stReadKept(KeptFile *kept) {
  ++kept->readers;
  ++pars.openDepth;
  long line = 1;
  const unsigned char *p = kept->bytes;
  const unsigned char *end = p + kept->size;
  const unsigned char *stop = end;
  ScanPlace sp{kept->name, p, end, 1, 1, 0};
  int ok = kept->hasNul ? stScanFileBytes(p, end, &line) : stScanBytes(p, end, &stop);
  if (!ok && !kept->hasNul) line += stCountLines(p, stop);
  if (ok) stLeaveBytes(sp);
  if (ok && !(ok = stEndOfInput()) && !kept->hasNul) line += stCountLines(p, end);
  --pars.openDepth;
  if (!ok) {
    shdReport(shdErrFileLine, "pars|stReadFile", kept->name, nullptr, line);
    stNoteFailure(sp, line);
  }
  parsReleaseKept(kept);
  return ok;
}

static int stReadFile(const char *name) {
  // The input file comes from the command line; every other file is named
  // by a page and opened by the site's rule, by a name that may differ.
  int fromPage = pars.openDepth > 0;
  if (!fromPage || shdSiteIsPlain()) {
    if (KeptFile *kept = parsFindKept(name, nullptr)) {
      if (fromPage && !outAddDependency(kept->name)) return 0;
      return stReadKept(kept);
    }
  }
  const char *opened = name;
  int found = shdSiteOpened;
  std::FILE *f = fromPage ? shdOpenPageFile(name, &opened, &found) : shdOpenRead(name);
  char *copy = shdMakeStrCopy(f ? opened : name);
  if (!copy) {
    if (f) std::fclose(f);
    shdReport(shdErrFileLine, "pars|stReadFile", name, nullptr, 1);
    return 0;
  }
  if (!f && fromPage) {
    shdReportPageFile("pars|stReadFile", copy, found);
    std::free(copy);
    return 0;
  }
  if (!f) return stReadFail(shdErrOpen, nullptr, copy);
  if (fromPage && !outAddDependency(copy)) return stReadFail(0, f, copy);
  if (!shdSiteIsPlain()) {
    // The kept file of the file just opened, if it is the same file.
    ShdFileInfo info;
    KeptFile *kept = shdRegularFileInfo(f, &info) ? parsFindKept(copy, &info) : nullptr;
    if (kept) {
      std::free(copy);
      std::fclose(f);
      return stReadKept(kept);
    }
  }
  if (KeptFile *kept = parsKeepFile(copy, f)) {
    std::free(copy);
    if (std::fclose(f) != 0) {
      shdReport(shdErrClose, "pars|stReadFile", kept->name);
      return 0;
    }
    return stReadKept(kept);
  }
  unsigned char *block = parsReadBlock(pars.openDepth + 1);
  if (!block) {
    shdReport(shdErrNoMemory, "pars|stReadFile");
    return stReadFail(shdErrFileLine, f, copy, 1);
  }
  std::size_t blockSize = parsReadBlockSize(++pars.openDepth);
  ShdFileInfo info;
  int sized = shdRegularFileInfo(f, &info);
  unsigned long long got = 0;
  long line = 1;
  int ok = 1;
  ScanPlace sp{copy, block, block, 1, 1, 0};
  for (std::size_t n; ok && (n = std::fread(block, 1, blockSize, f)) > 0; got += n) {
    sp.end = block + n;
    sp.line = line;
    sp.endLine = 0;
    if (!(ok = stScanFileBytes(block, block + n, &line))) break;
    sp.endLine = line;
    stLeaveBytes(sp);
    // The next block begins a line when this one ends with a line feed.
    sp.lineStart = block[n - 1] == '\n';
  }
  if (ok) ok = stEndOfInput();
  --pars.openDepth;
  if (!ok) return stReadFail(shdErrFileLine, f, copy, line, &sp);
  // A read error is a failure, not the end of the file; so is a regular
  // file that ends before the size it had when it was opened (it was cut
  // short while it was read, as by a program that "exec" started).
  if (std::ferror(f) || (sized && got < info.size)) return stReadFail(shdErrRead, f, copy);
  if (std::fclose(f) != 0) return stReadFail(shdErrClose, nullptr, copy);
  std::free(copy);
  return 1;
}

// The text of a variable is translated from a copy, since the translation
// may change the variable; the name follows it, for the message of a
// failure. Each level of nesting keeps its copy's memory to the end of the
// run and grows it when a text does not fit, so a translation allocates
// only when its text is longer than any before at its level. Null when
// memory runs out.
static char *stVarCopy(int depth, std::size_t size) {
  ParsLevel &level = pars.level[depth];
  if (size > level.varCopyRoom) {
    std::free(level.varCopy);
    level.varCopy = static_cast<char *>(std::malloc(size));
    level.varCopyRoom = level.varCopy ? size : 0;
  }
  return level.varCopy;
}

static int stReadVar(const char *name, std::size_t length) {
  std::size_t valueSize = 0;
  const char *value = varsGetSizedValue(name, length, &valueSize);
  std::size_t nameSize = length + 1;
  char *text = value ? stVarCopy(pars.openDepth + 1, valueSize + nameSize) : nullptr;
  if (value && !text) shdReport(shdErrNoMemory, "pars|stReadVar");
  if (!text) {
    shdReport(shdErrVarLine, "pars|stReadVar", name, nullptr, 1);
    return 0;
  }
  std::memcpy(text, value, valueSize);
  char *copy = text + valueSize;
  std::memcpy(copy, name, nameSize);
  ++pars.openDepth;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p + valueSize;
  const unsigned char *stop = end;
  ScanPlace sp{copy, p, end, 1, 1, 0};
  int ok = stScanBytes(p, end, &stop);
  if (ok) stLeaveBytes(sp);
  --pars.openDepth;
  if (!ok) {
    long line = 1 + stCountLines(p, stop);
    shdReport(shdErrVarLine, "pars|stReadVar", copy, nullptr, line);
    stNoteFailure(sp, line);
  }
  return ok;
}

// The tag that starts a nested translation is the one to name when the
// translation fails without naming a place of its own (a read error after
// its bytes were scanned): its place is put aside at the level it belongs
// to while the nested bytes are scanned, which set places of their own, and
// is taken back when they fail. A nested translation that ends well may
// leave a tag of its own open, so then nothing is taken back.
static void stPutTagAside(ParsLevel &level) {
  level.openerAt = pars.tagAt;
  if (level.openerAt) return;
  std::swap(level.openerPlace, pars.tagPlace);
  pars.tagPlace.known = 0;
}

static void stTakeTagBack(ParsLevel &level) {
  pars.tagAt = level.openerAt;
  if (!level.openerAt) std::swap(level.openerPlace, pars.tagPlace);
}

int parsReadFile(const char *name) {
  ParsLevel &level = pars.level[pars.openDepth];
  stPutTagAside(level);
  if (stReadFile(name)) return 1;
  stTakeTagBack(level);
  return 0;
}

int parsReadVar(const char *name, std::size_t length) {
  ParsLevel &level = pars.level[pars.openDepth];
  stPutTagAside(level);
  if (stReadVar(name, length)) return 1;
  stTakeTagBack(level);
  return 0;
}

void parsReset() {
  std::free(pars.tagBuffer);
  std::free(pars.tagPlace.name);
  for (ParsLevel &level : pars.level) {
    std::free(level.readBlock);
    std::free(level.varCopy);
    std::free(level.openerPlace.name);
  }
  for (OpenBlock &b : pars.openBlocks)
    std::free(b.place.name);
  parsFreeKeptFiles();
  pars = ParsState{};
}

int parsInitialization() {
  if (pars.initDone) return 0;
  pars.tagBuffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(RunSettings.tagSize)));
  if (!pars.tagBuffer) {
    shdReport(shdErrNoMemory, "parsInitialization");
    return 0;
  }
  pars.tagWritePos = 0;
  pars.tagLimit = RunSettings.tagSize - 1;
  pars.initDone = 1;
  return 1;
}

int parsTranslate() {
  if (!parsReadFile(RunSettings.inputName)) return 0;
  // A tag still open when the input file ends would otherwise vanish.
  if (pars.scanState != scanText) {
    ShdTag tag{pars.tagBuffer, static_cast<std::size_t>(pars.tagWritePos), 0};
    shdReportTag(shdErrUnfinishedTag, "parsTranslate", tag, RunSettings.inputName,
                 std::strlen(RunSettings.inputName));
    // The bytes where the tag began are done with, so its place is kept.
    if (!pars.tagAt && pars.tagPlace.known)
      shdNotePlace(pars.tagPlace.name, pars.tagPlace.line, pars.tagPlace.column);
    return 0;
  }
  return 1;
}

// Reports error 17 for the innermost block still open that is followed; its
// place and text were kept when the bytes it began among were done with.
static void stReportOpenBlock() {
  int i = (pars.condDepth < openBlockMax ? pars.condDepth : openBlockMax) - 1;
  if (i < 0 || pars.openBlocks[i].at) {
    shdReport(shdTextNeverClosed, "parsDeinitialization");
    return;
  }
  const OpenBlock &b = pars.openBlocks[i];
  shdReportTag(shdTextNeverClosed, "parsDeinitialization", ShdTag{b.tag, b.tagLength, 1});
  if (b.place.known) shdNotePlace(b.place.name, b.place.line, b.place.column);
}

int parsDeinitialization() {
  if (!pars.initDone) return 0;
  int open = pars.condDepth != 0 || pars.skipDepth != 0;
  if (open && shdGetErrorCode() == 0) {
    stReportOpenBlock();
    parsReset();
    return 0;
  }
  parsReset();
  return 1;
}
