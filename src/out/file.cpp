// The output file of the run and its size limit. A regular output is
// written to a new file beside it and renamed over its name when the run
// ends, so that nobody reading the name sees a page half written, and a run
// that is killed leaves the old page.
#include <cstdio>
#include <cstring>

#include "out/out.h"
#include "out/out_internal.h"

unsigned char outBuffer[outBufferSize];
OutFileState outState;

int outFlushOutput() {
  std::size_t used = outState.bufferUsed;
  outState.bufferUsed = 0;
  if (RunSettings.testMode || used == 0) return 1;
  return std::fwrite(outBuffer, 1, used, outState.file) == used ? 1 : 0;
}

int outWriteFailed() {
  shdReport(shdErrWrite, "out|stOutToFile");
  return 0;
}

int outOverLimit() {
  // The limit in KB is for the diagnostic line; the message has none.
  shdReport(shdErrOutputLimit, "out|stOutToFile", nullptr, nullptr, RunSettings.maxOut / 1024);
  return 0;
}

int outRunToFile(const unsigned char *run, std::size_t size, std::size_t *handled) {
  std::size_t room = size;
  if (!outRoomFor(size)) room = static_cast<std::size_t>(RunSettings.maxOut - outState.count);
  *handled = 0;
  // A long run goes to the file straight from where it is.
  if (room >= outBufferSize && !RunSettings.testMode) {
    if (!outFlushOutput() || std::fwrite(run, 1, room, outState.file) != room)
      return outWriteFailed();
    outState.count += static_cast<std::int32_t>(room);
    *handled = room;
  }
  while (*handled < room) {
    std::size_t part = room - *handled;
    if (part > outBufferSize - outState.bufferUsed) part = outBufferSize - outState.bufferUsed;
    std::memcpy(outBuffer + outState.bufferUsed, run + *handled, part);
    outState.bufferUsed += part;
    outState.count += static_cast<std::int32_t>(part);
    *handled += part;
    if (outState.bufferUsed == outBufferSize && !outFlushOutput()) return outWriteFailed();
  }
  if (room == size) return 1;
  // The byte beyond the limit counts, as it does one at a time.
  ++outState.count;
  return outOverLimit();
}

// Puts the new file in the output's place; 0 when that fails, and then the
// new file is removed.
static int stRenameTemp() {
  int moved = shdPlatformReplaceByNew(outState.plan.finalName);
  shdForgetOwnOutput();
  return moved;
}

int outIsOutputFile(const ShdFileInfo *info) {
  return outState.fileKnown && info->device == outState.fileInfo.device &&
         info->file == outState.fileInfo.file;
}

int outInitialization() {
  if (outState.initDone) return 0;
  if (RunSettings.testMode) {
    outState.initDone = 1;
    return 1;
  }
  const char *name = RunSettings.outputName;
  outState.file = nullptr;
  if (shdPlatformPlanOutput(name, &outState.plan)) {
    shdPlatformCatchEndingSignals();
    const char *tempName = nullptr;
    outState.file = shdPlatformCreateBeside(&outState.plan, &tempName);
    outState.renamed = outState.file != nullptr;
    if (outState.renamed)
      shdNoteOwnOutput(outState.plan.finalName, tempName,
                       outState.plan.hasOldPage ? &outState.plan.oldPage : nullptr);
  }
  // A name that leads to a pipe or a device, or beside which no file can be
  // made, is written directly.
  if (!outState.file) outState.file = std::fopen(name, shdWriteMode);
  if (!outState.file) {
    shdReport(shdTextCreate, "outInitialization", RunSettings.outputName);
    return 0;
  }
  // The unit buffers itself; the stream passes each block straight on.
  std::setvbuf(outState.file, nullptr, _IONBF, 0);
  outState.fileKnown = shdRegularFileInfo(outState.file, &outState.fileInfo);
  outState.initDone = 1;
  return 1;
}

void outReset() {
  shdForgetOwnOutput();
  outState = OutFileState{};
  outResetCleaner();
}

int outDeinitialization() {
  if (!outState.initDone) return 0;
  // Runs still waiting to be cleaned go out first; a failed write among
  // them is reported there.
  int staged = outCleanStaged();
  if (RunSettings.testMode) {
    outReset();
    return staged;
  }
  // The last bytes are written as closing a stream writes what it buffers.
  int flushed = staged && outFlushOutput();
  int closed = std::fclose(outState.file);
  // Whatever the result, the name now shows what was written.
  if (outState.renamed && !stRenameTemp()) closed = EOF;
  outReset();
  if (!staged) return 0;
  if (!flushed || closed != 0) {
    shdReport(shdTextFinishWriting, "outDeinitialization", RunSettings.outputName);
    return 0;
  }
  return 1;
}
