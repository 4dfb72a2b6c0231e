// Reading files and variable texts, the scanner that separates text from
// special tags, the tag buffer and the output gate.
#include <cstdio>
#include <cstdlib>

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

// Ends a failed file translation: reports, closes the file if it is open (the
// result is not looked at) and releases the copy of the name.
static int stReadFail(int code, std::FILE *f, char *copy, long line = 0) {
  shdReport(code, "pars|stReadFile", copy, nullptr, line);
  if (f) std::fclose(f);
  std::free(copy);
  return 0;
}

int stReadFile(const char *name) {
  char *copy = shdMakeStrCopy(name);
  if (!copy) {
    shdReport(shdErrFileLine, "pars|stReadFile", name, nullptr, 1);
    return 0;
  }
  std::FILE *f = shdOpenRead(copy);
  if (!f) return stReadFail(shdErrOpen, nullptr, copy);
  ++openDepth;
  long line = 1;
  int ok = 1;
  for (int c; (c = shdGetByte(f)) != EOF;) {
    if (c == 0) continue;
    if (!stScanChar(static_cast<unsigned char>(c))) {
      ok = 0;
      break;
    }
    if (c == '\n') ++line;
  }
  // A '<' held back at the very end of the input file is text.
  if (ok && openDepth == 1 && pendingLt) {
    pendingLt = 0;
    ok = stOutChar('<');
  }
  --openDepth;
  if (!ok) return stReadFail(shdErrFileLine, f, copy, line);
  // A read error is a failure, not the end of the file.
  if (std::ferror(f)) return stReadFail(shdErrRead, f, copy);
  if (std::fclose(f) != 0) return stReadFail(shdErrClose, nullptr, copy);
  std::free(copy);
  return 1;
}

int stReadVar(const char *name) {
  const char *value = varsGetValue(name);
  char *text = shdMakeStrCopy(value);
  char *copy = shdMakeStrCopy(name);
  if (!value || !text || !copy) {
    std::free(text);
    std::free(copy);
    shdReport(shdErrVarLine, "pars|stReadVar", name, nullptr, 1);
    return 0;
  }
  ++openDepth;
  long line = 1;
  for (const char *p = text; *p; ++p) {
    if (!stScanChar(static_cast<unsigned char>(*p))) {
      --openDepth;
      shdReport(shdErrVarLine, "pars|stReadVar", copy, nullptr, line);
      std::free(text);
      std::free(copy);
      return 0;
    }
    if (*p == '\n') ++line;
  }
  --openDepth;
  std::free(text);
  std::free(copy);
  return 1;
}

void parsResetForTest() {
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
  parsInitDone = 0;
  if ((condDepth != 0 || skipDepth != 0) && shdGetErrorCode() == 0) {
    shdReport(shdErrNesting, "parsDeinitialization");
    return 0;
  }
  return 1;
}
