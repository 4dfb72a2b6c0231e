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

// Bytes handed to the output file so far, where the next write begins.
static std::uint64_t outWritten = 0;

// Writes the `size` bytes at `from` to the file.
static int stWriteBytes(const unsigned char *from, std::size_t size) {
  outWritten += size;
  return std::fwrite(from, 1, size, outFile) == size ? 1 : 0;
}

int stFlushOutput() {
  std::size_t used = outBufferUsed;
  outBufferUsed = 0;
  if (RunSettings.testMode || used == 0) return 1;
  return stWriteBytes(outBuffer, used);
}

int stFlushUnits() {
  if (RunSettings.testMode) return stFlushOutput();
  std::size_t used = outBufferUsed;
  std::uint64_t end = (outWritten + used) & ~std::uint64_t{outWriteUnit - 1};
  if (end <= outWritten) return 1;
  auto size = static_cast<std::size_t>(end - outWritten);
  if (!stWriteBytes(outBuffer, size)) {
    outBufferUsed = 0;
    return 0;
  }
  std::memmove(outBuffer, outBuffer + size, used - size);
  outBufferUsed = used - size;
  return 1;
}

int stWriteFailed() {
  shdReport(shdErrWrite, "out|stOutToFile");
  return 0;
}

int stOutRunToFile(const unsigned char *run, std::size_t size, std::size_t *handled) {
  std::size_t room = size;
  if (!stRoomFor(size)) room = static_cast<std::size_t>(RunSettings.maxOut - outCount);
  *handled = 0;
  // A long run goes to the file straight from where it is.
  if (room >= outBufferSize && !RunSettings.testMode) {
    if (!stFlushOutput() || !stWriteBytes(run, room)) return stWriteFailed();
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
    if (outBufferUsed == outBufferSize && !stFlushUnits()) return stWriteFailed();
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
  outWritten = 0;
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
  if (!staged) return 0;
  if (!flushed || closed != 0) {
    shdReport(shdErrClose, "outDeinitialization", RunSettings.outputName);
    return 0;
  }
  return 1;
}
