// Translator state and the helpers shared by scan.cpp, tag.cpp and
// command.cpp.
#pragma once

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

// scan.cpp
extern char *tagBuffer;
extern int condDepth;
extern int skipDepth;
extern int openDepth; // translations open now, the input file counting as one
int stReadFile(const char *name);
int stReadVar(const char *name);
int stOutChar(unsigned char c);
// Puts the scanner, the tag buffer position and the block counters back to
// their state at program start, for tests that translate several times.
void parsResetForTest();

// tag.cpp
extern const TagCommand commandTable[commandCount];
extern int commandIndex;
extern char *param1Text;
extern char *param2Text;
extern int param1Kind;
extern int param2Kind;
int stCheckTag();
unsigned char stClosingQuote(unsigned char c);
const char *stParam1Value();
const char *stParam2Value();
// Traces a file for "-filelist" and records it for "-depfile"; 0 after a
// reported failure.
int stListFile(const char *fileName);

// command.cpp
int stUseTag();
