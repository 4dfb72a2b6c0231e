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
// the file or variable, the line and the column (0: not known).
inline constexpr std::size_t keptNameRoom = 1024;
struct KeptPlace {
  int known; // 0 also when the name was too long to keep
  char name[keptNameRoom];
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

// The translator's whole run state. parsReset puts it back to its state at
// program start and frees what it holds; parsDeinitialization and every test
// and fuzz harness call it.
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
  // The current tag, as stCheckTag or stSplitTag cut it in the tag buffer.
  int commandIndex;
  char *param1Text;
  char *param2Text;
  int param1Kind;
  int param2Kind;
  std::size_t param1Length; // bytes of param1Text
  std::size_t param2Length;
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
  // Memory of each level of nesting, made when the level is first reached
  // and freed by parsReset: the block files are read into, and the copy of
  // a translated variable's text (with its room).
  unsigned char *readBlocks[parsMaxDepth + 2];
  char *varCopies[parsMaxDepth + 2];
  std::size_t varCopyRooms[parsMaxDepth + 2];
};
extern ParsState pars;
// The innermost open blocks, the first openBlockMax of pars.condDepth: each
// is written whole when its block opens, and the rows past condDepth mean
// nothing, so the reset leaves them (40 KB that a run need not clear).
extern OpenBlock openBlocks[openBlockMax];
void parsReset();

// scan.cpp
// 1 makes the scanner hand every byte to the byte scanner stScanChar and the
// output gate one at a time, and the commands write their bytes one at a
// time: the plain path that fuzz_translate compares the run path with. 0,
// the default, in every run of the program.
extern int parsByteScan;
int stReadFile(const char *name);
// The name is `length` bytes long.
int stReadVar(const char *name, std::size_t length);
int stOutChar(unsigned char c);
// The output gate for `n` bytes, as stOutChar for each in turn.
int stOutText(const unsigned char *p, std::size_t n);
// The read block of a nesting level (1 for the input file), made on first
// use; null when memory runs out.
unsigned char *stReadBlock(int depth);
std::size_t stReadBlockSize(int depth);

// cache.cpp
// A file's bytes, as read, kept in memory for the next import or insert.
struct KeptFile {
  char *name; // the name it was opened by; null for a free row
  unsigned char *bytes;
  std::size_t size;
  int readers;   // translations reading the bytes now
  int forgotten; // no longer found; freed when the last reader is done
  int hasNul;    // some of the bytes are NUL
};
// The kept file of that name, or null.
KeptFile *stFindKept(const char *name);
// Reads the open file `f` in full and keeps it, when it may be kept; else
// null, with `f` back at its start.
KeptFile *stKeepFile(const char *name, std::FILE *f);
void stReleaseKept(KeptFile *k);
// After "exec": no kept file is found again.
void stForgetKeptFiles();
// Frees every kept file (from parsReset).
void stFreeKeptFiles();

// tag.cpp
extern const TagCommand commandTable[commandCount];
int stCheckTag();
// Splits and checks a tag whose text starts at `s`, as stCheckTag would,
// when its '>' lies before `end` within the first 128 bytes (always less
// than the tag buffer's limit), the text has the usual shape (blanks, a
// command word, up to two literals or bare words, no byte from 128 up
// outside a literal, no quote character inside a bare word) and it passes
// the check. The text goes to the tag buffer, cut in place; the result is
// the position of the '>'. Null for any other text, which then takes the
// byte path and stCheckTag; nothing but the tag buffer has been changed.
const unsigned char *stSplitTag(const unsigned char *s, const unsigned char *end);
unsigned char stClosingQuote(unsigned char c);
// The values of the parameters, with their lengths in `*valueLength` when
// it is given.
const char *stParam1Value(std::size_t *valueLength = nullptr);
const char *stParam2Value(std::size_t *valueLength = nullptr);
// Traces a file for "-filelist" and records it for "-depfile"; 0 after a
// reported failure.
int stListFile(const char *fileName);

// The current tag as the diagnostic line shows it: the bytes the tag text
// had before it was cut (`ended`: its '>' was read).
ShdTag stCurrentTag(int ended);

// command.cpp
int stUseTag();
// Runs the tag that stCheckTag or stSplitTag has checked.
int stRunTag();
