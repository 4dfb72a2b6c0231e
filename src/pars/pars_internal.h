// Translator state and the helpers shared by scan.cpp, tag.cpp, command.cpp
// and cache.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

#include "shd/shd.h"

enum ScanState { scanText = 0, scanTag = 1, scanQuoted = 2 };

enum ParamKind { paramNone = 0, paramLiteral = 1, paramName = 2, paramAny = 3 };

struct TagCommand {
  const char *name;
  ParamKind param1Expected;
  ParamKind param2Expected;
};

// Row indexes of the command table; the index is the command's identity.
enum CommandId {
  cmdComment = 0,
  cmdError,
  cmdExec,
  cmdDefine,
  cmdLoad,
  cmdUndef,
  cmdIfdef,
  cmdIfndef,
  cmdIfexists,
  cmdIfnexists,
  cmdElse,
  cmdEndif,
  cmdInsert,
  cmdImport,
  cmdValue,
  cmdTranslate,
  cmdCapture,
  commandCount
};

// Most translations (files and variable texts) open at once, the input file
// included.
inline constexpr int parsMaxDepth = 256;

// A place in the source, told from its bytes and kept after they are gone:
// the file or variable, the line and the column (0: not known). The name is
// a heap copy of any length, grown only when a longer one is kept, and
// freed by parsReset.
struct KeptPlace {
  int known; // 0 also when no memory was left for the name
  char *name;
  std::size_t room; // bytes `name` may hold, its NUL included
  long line;
  long column;
};

// A conditional block still open, by the tag that opened it: `at` is its '<'
// among the bytes being scanned, until those are done with; then its place
// and text are kept.
inline constexpr int openBlockMax = 32; // deeper blocks are not followed
inline constexpr std::size_t blockTagRoom = 96;
struct OpenBlock {
  const unsigned char *at;
  KeptPlace place;
  char tag[blockTagRoom]; // the tag's text between "<#" and ">"
  std::size_t tagLength;
};

// A parameter of the current tag, cut in the tag buffer: its text (a
// literal without its quotes), its kind and its length in bytes. An absent
// one is the empty text of kind paramNone.
struct TagParam {
  char *text;
  int kind;
  std::size_t length;
};

// What each level of nesting owns: the block its files are read into and
// the copy of a translated variable's text (with its room), made when the
// level is first reached and freed by parsReset; and, while a translation
// it started is read, the place of the tag that started it, put aside so
// that a failure of that translation without a place of its own (a read
// error) still names the tag.
struct ParsLevel {
  unsigned char *readBlock;
  char *varCopy;
  std::size_t varCopyRoom;
  const unsigned char *openerAt;
  KeptPlace openerPlace;
};

// A file's bytes, as read, kept in memory for the next import or insert.
struct KeptFile {
  char *name;       // the name it was opened by; null for a free row
  ShdFileInfo info; // the file itself
  unsigned char *bytes;
  std::size_t size;
  int readers;   // translations reading the bytes now
  int forgotten; // no longer found; freed when the last reader is done
  int hasNul;    // some of the bytes are NUL
};
inline constexpr int keptCountMax = 64;

// The translator's whole run state. parsReset frees what it holds and puts
// it back, whole, to its state at program start; parsDeinitialization and
// every test, benchmark and fuzz harness call it.
struct ParsState {
  int initDone;
  // The tag buffer (RunSettings.tagSize bytes) and where the next tag byte
  // goes; a tag text may fill it up to tagLimit.
  char *tagBuffer;
  int tagWritePos;
  int tagLimit;
  // The scanner.
  ScanState scanState;
  int pendingLt;            // a '<' waits for the next byte
  unsigned char closeQuote; // ends the current quoted section
  // Conditional blocks: open ones, and the skip nesting (text is emitted
  // only while it is 0).
  int condDepth;
  int skipDepth;
  int openDepth; // translations open now, the input file counting as one
  // The current tag, as parsCheckTag or parsSplitTag cut it in the tag
  // buffer.
  int commandIndex;
  TagParam param[2];
  std::size_t tagLength; // bytes of the current tag's text before it was cut
  // Where the current tag began, for the diagnostic line: its '<' among the
  // bytes being scanned, or, once those are done with while the tag is
  // still open, null and its place in tagPlace. After a nested translation
  // it may point among bytes that are gone; it is only ever compared with
  // the bytes of a level, never read then. failedAtTag tells the level
  // whose scan failed that a tag failed.
  const unsigned char *tagAt;
  KeptPlace tagPlace;
  int failedAtTag;
  // The innermost open blocks, the first openBlockMax of condDepth; each
  // row is written whole when its block opens.
  OpenBlock openBlocks[openBlockMax];
  // Each level of nesting, 1 for the input file; an insert at the deepest
  // level uses the block of the level below it.
  ParsLevel level[parsMaxDepth + 2];
  // The kept files (cache.cpp): rows in use up to `keptCount`, `keptTotal`
  // bytes in all.
  KeptFile kept[keptCountMax];
  int keptCount;
  std::size_t keptTotal;
};
extern ParsState pars;
void parsReset();

// scan.cpp
// 1 makes the scanner hand every byte to the byte scanner stScanChar and the
// output gate one at a time, and the commands write their bytes one at a
// time: the plain path that fuzz_translate compares the run path with. 0,
// the default, in every run of the program.
extern int parsByteScan;
// Translates a file, or the text of the variable whose name is `length`
// bytes long, one level deeper than the tag that names it.
int parsReadFile(const char *name);
int parsReadVar(const char *name, std::size_t length);
// The output gate for `n` bytes, dropped while a block is skipped.
int parsOutText(const unsigned char *p, std::size_t n);
// The read block of a nesting level (1 for the input file), made on first
// use; null when memory runs out.
unsigned char *parsReadBlock(int depth);
std::size_t parsReadBlockSize(int depth);
// Copies a kept place, its name included; `to` is not known when `from` is
// not or no memory is left for the name.
void parsCopyPlace(KeptPlace *to, const KeptPlace &from);

// cache.cpp
// The kept file opened by that name, or null; with `info`, only when it is
// that very file (the name can lead elsewhere with include folders).
KeptFile *parsFindKept(const char *name, const ShdFileInfo *info);
// Reads the open file `f` in full and keeps it, when it may be kept; else
// null, with `f` back at its start.
KeptFile *parsKeepFile(const char *name, std::FILE *f);
void parsReleaseKept(KeptFile *k);
// After "exec": no kept file is found again.
void parsForgetKeptFiles();
// Frees every kept file (from parsReset).
void parsFreeKeptFiles();

// tag.cpp
extern const TagCommand commandTable[commandCount];
int parsCheckTag();
// Splits and checks a tag whose text starts at `s`, as parsCheckTag would,
// when its '>' lies before `end` within the first 128 bytes (always less
// than the tag buffer's limit), the text has the usual shape (blanks, a
// command word, up to two literals or bare words, no byte from 128 up
// outside a literal, no quote character inside a bare word) and it passes
// the check. The text goes to the tag buffer, cut in place; the result is
// the position of the '>'. Null for any other text, which then takes the
// byte path and parsCheckTag; nothing but the tag buffer has been changed.
const unsigned char *parsSplitTag(const unsigned char *s, const unsigned char *end);
// The closer of an opening quote character, 0 for any other byte.
unsigned char parsClosingQuote(unsigned char c);
// The value of parameter `i` (0 or 1), with its length in `*valueLength`
// when it is given; null after a reported failure.
const char *parsParamValue(int i, std::size_t *valueLength = nullptr);
// Traces a file for "-filelist", by the name the page gives; 1. The reader
// records it for "-depfile" by the name it was opened by.
int parsListFile(const char *fileName);

// The current tag as the diagnostic line shows it: the bytes the tag text
// had before it was cut (`ended`: its '>' was read).
ShdTag parsCurrentTag(int ended);

// command.cpp
// Checks and runs the tag that the byte scanner has ended.
int parsUseTag();
// Runs the tag that parsCheckTag or parsSplitTag has checked.
int parsRunTag();
