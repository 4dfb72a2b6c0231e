// Translator state and the helpers shared by scan.cpp, tag.cpp and
// command.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vars/vars.h"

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
  commandCount
};

// Most translations (files and variable texts) open at once, the input file
// included.
inline constexpr int parsMaxDepth = 256;

// Eight bytes at a time: a byte with its top bit set where `x` has a 0
// byte, exactly (no carry crosses from one byte into the next), and the
// place of the first byte so flagged in memory order.
inline std::uint64_t stZeroBytes(std::uint64_t x) {
  constexpr std::uint64_t high = 0x8080808080808080u;
  return ~(((x & ~high) + ~high) | x) & high;
}
inline int stFirstFlagged(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(flags) / 8;
  else
    return std::countl_zero(flags) / 8;
}

// scan.cpp
extern char *tagBuffer;
extern int condDepth;
extern int skipDepth;
extern int openDepth; // translations open now, the input file counting as one
int stReadFile(const char *name);
// The name is `length` bytes long; `cache` (or null) serves its lookup.
int stReadVar(const char *name, std::size_t length, VarsCache *cache);
int stOutChar(unsigned char c);
// The output gate for `n` bytes, as stOutChar for each in turn. Bytes after
// them up to `readable` may be read, though they are not taken.
int stOutText(const unsigned char *p, std::size_t n, const unsigned char *readable);
// The read block of a nesting level (1 for the input file), made on first
// use and kept to the end of the run; null when memory runs out.
unsigned char *stReadBlock(int depth);
std::size_t stReadBlockSize(int depth);
// Puts the scanner, the tag buffer position and the block counters back to
// their state at program start, for tests that translate several times.
void parsResetForTest();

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
// At the end of the run.
void stFreeKeptFiles();

// tag.cpp
extern const TagCommand commandTable[commandCount];
extern int commandIndex;
extern char *param1Text;
extern char *param2Text;
extern int param1Kind;
extern int param2Kind;
extern std::size_t param1Length; // bytes of param1Text
extern std::size_t param2Length;
// Where the lookups of the first parameter's name may be kept: a tag cut as
// one met before finds the variable without looking it up again. Null when
// there is no such place.
extern VarsCache *param1Cache;
int stCheckTag();
// Splits and checks a tag whose text starts at `s`, as stCheckTag would,
// when its '>' lies before `end` within the first 128 bytes (always less
// than the tag buffer's limit), the text has the usual shape (blanks, a
// command word, up to two literals or bare words, no byte from 128 up
// outside a literal, no quote character inside a bare word) and it passes
// the check. The text goes to the tag buffer, cut in place; the result is
// the position of the '>'. Null for any other text, which then takes the
// byte path and stCheckTag; nothing but the tag buffer has been changed.
// A text of up to 16 bytes met before is cut where it was cut the first
// time.
const unsigned char *stSplitTag(const unsigned char *s, const unsigned char *end);
unsigned char stClosingQuote(unsigned char c);
// The values of the parameters, with their lengths in `*valueLength` when
// it is given.
const char *stParam1Value(std::size_t *valueLength = nullptr);
const char *stParam2Value(std::size_t *valueLength = nullptr);
// Traces a file for "-filelist" and records it for "-depfile"; 0 after a
// reported failure.
int stListFile(const char *fileName);

// replay.cpp
struct ReplayText;
// The kept replay of the text of `size` bytes at `value`, when it has been
// met before and is made only of text and "value" tags; null otherwise, and
// the text's size and end bytes are kept for the next time.
ReplayText *stFindReplay(const char *value, std::size_t size);
// Translates the kept text as the scanner would: the same output, the same
// commands run. On failure `*stop` points at the failing byte in the kept
// copy of the text, which starts at `*text`.
int stReplay(ReplayText *r, const unsigned char **text, const unsigned char **stop);
// Forgets every kept text (at the end of the run, and for tests).
void stClearReplays();
// 1 (the default) lets texts be replayed; tests set 0 to compare. The count
// of replays run serves the tests too.
extern int parsReplays;
extern long parsReplaysRun;

// command.cpp
int stUseTag();
// Runs the tag that stCheckTag or stSplitTag has checked.
int stRunTag();
// Runs a checked "value" tag outside a skipped block, as stRunTag would;
// of the tag it reads only param1Text, param1Length and param1Cache.
int stRunValue();
