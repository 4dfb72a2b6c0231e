// The output file of the run and its size limit.
#include <cstring>

#include "out/out.h"
#include "out/out_internal.h"

int outInitDone = 0;
std::FILE *outFile = nullptr;
std::int32_t outCount = 0;
unsigned char outBuffer[outBufferSize];
std::size_t outBufferUsed = 0;
static ShdFileInfo outFileInfo;
static int outFileKnown = 0; // outFileInfo holds the output file

// Where the bytes of the run now taken may be copied from inside the system,
// and whether the system still copies to the output file.
static std::FILE *sourceFile = nullptr;
static const unsigned char *sourceBytes = nullptr;
static std::size_t sourceSize = 0;
static unsigned long long sourceOffset = 0;
static int copyRefused = 0;

// Runs shorter than this are written from memory: a copy inside the system
// costs more calls, first of all the write of the waiting bytes.
static constexpr std::size_t copyMin = std::size_t{128} << 10;

void outSetRunSource(std::FILE *f, const unsigned char *bytes, std::size_t size,
                     unsigned long long offset) {
  sourceFile = f;
  sourceBytes = bytes;
  sourceSize = bytes ? size : 0;
  sourceOffset = offset;
}

int stFlushOutput() {
  std::size_t used = outBufferUsed;
  outBufferUsed = 0;
  if (RunSettings.testMode || used == 0) return 1;
  return std::fwrite(outBuffer, 1, used, outFile) == used ? 1 : 0;
}

int stWriteFailed() {
  shdReport(shdErrWrite, "out|stOutToFile");
  return 0;
}

// 1 when the `size` bytes of `run` are to be copied from the source file.
static int stFromSource(const unsigned char *run, std::size_t size) {
  return RunSettings.noClean && !RunSettings.testMode && !copyRefused && outFileKnown &&
         size >= copyMin && run >= sourceBytes && size <= sourceSize &&
         static_cast<std::size_t>(run - sourceBytes) <= sourceSize - size;
}

int stOutRunToFile(const unsigned char *run, std::size_t size, std::size_t *handled) {
  std::size_t room = size;
  if (!stRoomFor(size)) room = static_cast<std::size_t>(RunSettings.maxOut - outCount);
  *handled = 0;
  if (stFromSource(run, room)) {
    // After the waiting bytes, the system copies the run from the file.
    std::size_t copied = 0;
    unsigned long long at = sourceOffset + static_cast<std::size_t>(run - sourceBytes);
    if (!stFlushOutput() || !shdCopyRange(sourceFile, at, outFile, room, &copied))
      return stWriteFailed();
    outCount += static_cast<std::int32_t>(copied);
    *handled = copied;
    // Refused, or the file ended sooner: the rest passes through the buffer,
    // where a page the file no longer has is found as the read fault it is.
    if (copied < room) copyRefused = 1;
  } else if (room >= outBufferSize && !RunSettings.testMode) {
    // A long run goes to the file straight from where it is.
    if (!stFlushOutput() || std::fwrite(run, 1, room, outFile) != room) return stWriteFailed();
    outCount += static_cast<std::int32_t>(room);
    *handled = room;
  }
  while (*handled < room) {
    std::size_t part = room - *handled;
    if (part > outBufferSize - outBufferUsed) part = outBufferSize - outBufferUsed;
    std::memcpy(outBuffer + outBufferUsed, run + *handled, part);
    outBufferUsed += part;
    outCount += static_cast<std::int32_t>(part);
    *handled += part;
    if (outBufferUsed == outBufferSize && !stFlushOutput()) return stWriteFailed();
  }
  if (room == size) return 1;
  // The byte beyond the limit counts, as it does one at a time.
  ++outCount;
  shdReport(shdErrOutputLimit, "out|stOutToFile");
  return 0;
}

int outIsOutputFile(const ShdFileInfo *info) {
  return outFileKnown && info->device == outFileInfo.device && info->file == outFileInfo.file;
}

int outInitialization() {
  if (outInitDone) return 0;
  if (RunSettings.testMode) {
    outInitDone = 1;
    return 1;
  }
  outFile = std::fopen(RunSettings.outputName, shdWriteMode);
  if (!outFile) {
    shdReport(shdErrOpen, "outInitialization", RunSettings.outputName);
    return 0;
  }
  // The unit buffers itself; the stream passes each block straight on.
  std::setvbuf(outFile, nullptr, _IONBF, 0);
  outFileKnown = shdRegularFileInfo(outFile, &outFileInfo);
  outInitDone = 1;
  return 1;
}

int outDeinitialization() {
  if (!outInitDone) return 0;
  // Runs still waiting to be cleaned go out first; a failed write among
  // them is reported there.
  int staged = stCleanStaged();
  outInitDone = 0;
  if (RunSettings.testMode) {
    outBufferUsed = 0;
    return staged;
  }
  // The last bytes are written as closing a stream writes what it buffers.
  int flushed = staged && stFlushOutput();
  int closed = std::fclose(outFile);
  outFile = nullptr;
  outFileKnown = 0;
  copyRefused = 0;
  if (!staged) return 0;
  if (!flushed || closed != 0) {
    shdReport(shdErrClose, "outDeinitialization", RunSettings.outputName);
    return 0;
  }
  return 1;
}
