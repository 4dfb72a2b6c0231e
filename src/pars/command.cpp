// Running a checked tag: the commands and the conditional blocks.
#include <cstdio>
#include <cstring>

#include "exec/exec.h"
#include "out/out.h"
#include "pars/pars_internal.h"
#include "shd/shd.h"
#include "vars/vars.h"

static const char *const useTagLabel = "pars|stUseTag";

// A file exists for "ifexists" when it could be read: a directory or a file
// that may not be read does not. 1 or 0 in `*exists`; the result is 0 when
// the sandbox refused the name, after the report.
static int stFileExists(const char *fileName, int *exists) {
  int found = shdFindPageFile(fileName);
  *exists = found == shdSiteOpened;
  if (found >= 0) return 1;
  shdReportPageFile(useTagLabel, fileName, found);
  return 0;
}

// One more conditional block is open. Until the bytes its tag began among
// are done with, the '<' there is all it needs: its place is told only if
// it is still open then. A tag that began among bytes already done with has
// its place kept already, and its text is kept now.
static void stOpenCondition() {
  if (++pars.condDepth > openBlockMax) return;
  OpenBlock &b = pars.openBlocks[pars.condDepth - 1];
  b.at = pars.tagAt;
  if (b.at) return;
  parsCopyPlace(&b.place, pars.tagPlace);
  ShdTag tag = parsCurrentTag(1);
  b.tagLength = tag.length < sizeof b.tag ? tag.length : sizeof b.tag;
  std::memcpy(b.tag, tag.text, b.tagLength);
  // A literal's closer was cut to a NUL.
  for (const TagParam &param : pars.param) {
    if (param.kind != paramLiteral) continue;
    auto at = static_cast<std::size_t>(param.text - pars.tagBuffer) + param.length;
    if (at < b.tagLength)
      b.tag[at] = static_cast<char>(parsClosingQuote(static_cast<unsigned char>(param.text[-1])));
  }
}

// Opens a conditional block whose text is emitted when `condition` holds.
static int stOpenBlock(int condition) {
  stOpenCondition();
  if (!condition) ++pars.skipDepth;
  return 1;
}

static int stOpenFileBlock(int wantExists) {
  stOpenCondition();
  const char *fileName = parsParamValue(0);
  if (!fileName) return 0;
  int exists = 0;
  if (!stFileExists(fileName, &exists)) return 0;
  if (exists != wantExists) ++pars.skipDepth;
  return 1;
}

// While text is skipped only the block structure is followed.
static void stSkipTag() {
  switch (pars.commandIndex) {
  case cmdElse:
    if (pars.skipDepth == 1) pars.skipDepth = 0;
    break;
  case cmdIfdef:
  case cmdIfndef:
  case cmdIfexists:
  case cmdIfnexists:
    stOpenCondition();
    ++pars.skipDepth;
    break;
  case cmdEndif:
    --pars.condDepth;
    --pars.skipDepth;
    break;
  default:
    break;
  }
}

// The program and the arguments of "exec" and "capture", both resolved
// before either is tested, so that two undefined variables give two
// messages; 0 also when -sandbox lets no program run (error 16 reported).
static int stProgram(const char **program, const char **arguments) {
  *program = parsParamValue(0);
  *arguments = parsParamValue(1);
  if (!*program || !*arguments) return 0;
  return !execIsForbidden(useTagLabel, *program, *arguments);
}

static int stExec() {
  const char *program, *arguments;
  if (!stProgram(&program, &arguments)) return 0;
  int started = execRunCommand(program, arguments);
  // The program may have changed any file.
  parsForgetKeptFiles();
  if (started) return 1;
  shdReport(shdErrExec, useTagLabel, program, arguments);
  return 0;
}

// Writes what the program writes into the page, unscanned, as "insert"
// writes a file, and fails when it ends with a status other than 0. Output
// past the limit stops it at once. What it wrote before a failure stays.
static int stCapture() {
  const char *program, *arguments;
  if (!stProgram(&program, &arguments)) return 0;
  ExecChild child;
  if (!execStartCapture(program, arguments, &child)) {
    parsForgetKeptFiles();
    shdReport(shdErrExec, useTagLabel, program, arguments);
    return 0;
  }
  // No file is open deeper than this level, so its block is free.
  unsigned char *block = parsReadBlock(pars.openDepth + 1);
  std::size_t room = parsReadBlockSize(pars.openDepth + 1);
  int failure = block ? 0 : shdErrNoMemory;
  for (std::size_t got; !failure;) {
    if (!execReadCapture(&child, block, room, &got))
      failure = shdErrRead;
    else if (got == 0)
      break;
    else if (!parsOutText(block, got))
      failure = shdErrWrite;
  }
  ExecEnd end;
  int ended = execEndCapture(&child, failure != 0, &end);
  // The program may have changed any file.
  parsForgetKeptFiles();
  if (failure) {
    shdReport(failure, useTagLabel, failure == shdErrRead ? program : nullptr);
    return 0;
  }
  if (ended) return 1;
  // Error 16, whose diagnostic line tells how the program ended.
  if (end.signal)
    shdReport(shdTextExecSignal, useTagLabel, program, arguments, end.signal);
  else
    shdReport(shdTextExecStatus, useTagLabel, program, arguments, end.status);
  return 0;
}

static int stDefine() {
  const TagParam &name = pars.param[0];
  if (pars.param[1].kind == paramName && shdIsStrEqual(name.text, pars.param[1].text)) return 1;
  std::size_t length = 0;
  const char *value = parsParamValue(1, &length);
  if (!value) return 0;
  return varsSetSizedValue(name.text, name.length, value, length);
}

static int stLoad() {
  const char *fileName = parsParamValue(1);
  if (!fileName) return 0;
  if (!parsListFile(fileName)) return 0;
  return varsLoadValue(pars.param[0].text, fileName) && outAddDependency(shdPageFileName());
}

static int stInsertFail(int code, std::FILE *f, const char *fileName = nullptr) {
  shdReport(code, useTagLabel, fileName);
  if (f) std::fclose(f);
  return 0;
}

static int stInsert() {
  const char *fileName = parsParamValue(0);
  if (!fileName) return 0;
  if (!parsListFile(fileName)) return 0;
  // The name may be a variable's value; nothing here changes variables.
  KeptFile *kept = shdSiteIsPlain() ? parsFindKept(fileName, nullptr) : nullptr;
  if (kept && !outAddDependency(kept->name)) return 0;
  if (!kept) {
    const char *opened = nullptr;
    int found = 0;
    std::FILE *f = shdOpenPageFile(fileName, &opened, &found);
    if (!f) {
      shdReportPageFile(useTagLabel, fileName, found);
      return 0;
    }
    if (!outAddDependency(opened)) {
      std::fclose(f);
      return 0;
    }
    ShdFileInfo info;
    if (!shdSiteIsPlain() && shdRegularFileInfo(f, &info)) kept = parsFindKept(opened, &info);
    if (kept) {
      std::fclose(f);
      if (!parsOutText(kept->bytes, kept->size)) return stInsertFail(shdErrWrite, nullptr);
      return 1;
    }
    // Messages name the file as it was opened.
    fileName = opened;
    kept = parsKeepFile(fileName, f);
    if (!kept) {
      // No file is open deeper than this one, so its block is free.
      unsigned char *block = parsReadBlock(pars.openDepth + 1);
      if (!block) return stInsertFail(shdErrNoMemory, f);
      for (std::size_t n; (n = std::fread(block, 1, parsReadBlockSize(pars.openDepth + 1), f)) > 0;)
        if (!parsOutText(block, n)) return stInsertFail(shdErrWrite, f);
      // A read error is a failure, not the end of the file.
      if (std::ferror(f)) return stInsertFail(shdErrRead, f, fileName);
    }
    if (std::fclose(f) != 0) return stInsertFail(shdErrClose, nullptr, fileName);
    if (!kept) return 1;
  }
  if (!parsOutText(kept->bytes, kept->size)) return stInsertFail(shdErrWrite, nullptr);
  return 1;
}

static int stValue() {
  std::size_t length = 0;
  const char *value = varsGetSizedValue(pars.param[0].text, pars.param[0].length, &length);
  if (!value) return 0;
  if (!parsOutText(reinterpret_cast<const unsigned char *>(value), length)) {
    shdReport(shdErrWrite, useTagLabel);
    return 0;
  }
  return 1;
}

// A nested translation may not open more than the allowed number of levels.
static int stDepthLeft() {
  if (pars.openDepth < parsMaxDepth) return 1;
  shdReport(shdErrDepth, useTagLabel, nullptr, nullptr, parsMaxDepth);
  return 0;
}

static int stImport() {
  if (!stDepthLeft()) return 0;
  const char *fileName = parsParamValue(0);
  if (!fileName) return 0;
  if (!parsListFile(fileName)) return 0;
  return parsReadFile(fileName);
}

static int stTranslate() {
  if (!stDepthLeft()) return 0;
  return parsReadVar(pars.param[0].text, pars.param[0].length);
}

static int stElseOrEndif() {
  if (pars.condDepth == 0) {
    shdReportTag(shdErrNesting, useTagLabel, parsCurrentTag(1));
    return 0;
  }
  if (pars.commandIndex == cmdElse)
    ++pars.skipDepth;
  else
    --pars.condDepth;
  return 1;
}

// A tag that fails tells so to the level whose scan it stops, which names
// the tag's place; the one-pass scan does the same for the tags it runs.
int parsUseTag() {
  if (parsCheckTag() && parsRunTag()) return 1;
  pars.failedAtTag = 1;
  return 0;
}

int parsRunTag() {
  if (pars.skipDepth != 0) {
    stSkipTag();
    return 1;
  }
  switch (pars.commandIndex) {
  case cmdComment:
    return 1;
  case cmdError:
    shdReport(shdErrUser, useTagLabel, pars.param[0].text);
    return 0;
  case cmdExec:
    return stExec();
  case cmdDefine:
    return stDefine();
  case cmdLoad:
    return stLoad();
  case cmdUndef:
    return varsRemove(pars.param[0].text);
  case cmdIfdef:
    return stOpenBlock(varsHasSizedName(pars.param[0].text, pars.param[0].length));
  case cmdIfndef:
    return stOpenBlock(!varsHasSizedName(pars.param[0].text, pars.param[0].length));
  case cmdIfexists:
    return stOpenFileBlock(1);
  case cmdIfnexists:
    return stOpenFileBlock(0);
  case cmdElse:
  case cmdEndif:
    return stElseOrEndif();
  case cmdInsert:
    return stInsert();
  case cmdImport:
    return stImport();
  case cmdValue:
    return stValue();
  case cmdTranslate:
    return stTranslate();
  case cmdCapture:
    return stCapture();
  default:
    return 0;
  }
}
