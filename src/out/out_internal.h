// State and helpers shared by the files of the output unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "main/settings.h"
#include "shd/shd.h"
#include "shd/shd_platform.h"

// Written bytes wait in the output buffer and go to the file in large
// writes; in test mode they are dropped when it fills.
inline constexpr std::size_t outBufferSize = 1 << 19;
extern unsigned char outBuffer[outBufferSize];

// The output file's run state; outReset puts it back to its start.
struct OutFileState {
  int initDone;
  std::FILE *file;
  std::int32_t count;     // bytes counted against the size limit
  std::size_t bufferUsed; // bytes waiting in outBuffer
  ShdFileInfo fileInfo;   // the output file, when fileKnown
  int fileKnown;
  int renamed;        // file is a new file, renamed over the output name at the end
  ShdOutputPlan plan; // where the output goes and the old page, when renamed
};
extern OutFileState outState;

// Hands the waiting bytes to the output file (drops them in test mode);
// 0 when the write fails, which the caller reports.
int outFlushOutput();
// Reports error 9 for a failed write and returns 0.
int outWriteFailed();
// Reports error 19, the output limit reached, and returns 0.
int outOverLimit();

// Counts and writes `size` bytes as the cleaner does one at a time: when the
// limit is reached, the bytes below it are written, `*handled` tells how many
// and the result is 0.
int outRunToFile(const unsigned char *run, std::size_t size, std::size_t *handled);

// Cleans the short runs that wait to be cleaned (see outPutRun), or with
// "-noclean" writes them as they are; 0 after a reported write failure.
int outCleanStaged();
// Puts the cleaner back to its start (from outReset).
void outResetCleaner();
// 1 (the default) lets short runs wait to be cleaned together; tests set 0
// to have each run cleaned as it comes.
extern int outStageRuns;

// 1 when `size` more output bytes stay within the limit.
inline int outRoomFor(std::size_t size) {
  return static_cast<std::int64_t>(outState.count) + static_cast<std::int64_t>(size) <=
         RunSettings.maxOut;
}
