// State and helpers shared by the two halves of the output unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "main/settings.h"
#include "shd/shd.h"

extern int outInitDone;
extern std::FILE *outFile;
extern std::int32_t outCount;

// Written bytes wait here and go to `outFile` in large writes; in test mode
// they are dropped when it fills.
inline constexpr std::size_t outBufferSize = 1 << 19;
extern unsigned char outBuffer[outBufferSize];
extern std::size_t outBufferUsed;

// Hands the waiting bytes to the output file (drops them in test mode);
// 0 when the write fails, which the caller reports.
int stFlushOutput();
// The same for the waiting bytes up to the last multiple of `outWriteUnit`
// in the file; the rest stay, moved to the buffer's start. On a 200 MB page,
// writes that ended anywhere took a tenth more of the kernel's time than
// writes that end on a multiple of 64 KB (ending on a multiple of 4 KB did
// not help). Frees at least half the buffer when it is full.
inline constexpr std::size_t outWriteUnit = 1 << 16;
static_assert(2 * outWriteUnit <= outBufferSize);
int stFlushUnits();
// Reports error 9 for a failed write and returns 0.
int stWriteFailed();

// Counts one byte against the size limit and writes it.
inline int stOutToFile(unsigned char c) {
  if (++outCount > RunSettings.maxOut) {
    shdReport(shdErrOutputLimit, "out|stOutToFile");
    return 0;
  }
  outBuffer[outBufferUsed++] = c;
  if (outBufferUsed == outBufferSize && !stFlushUnits()) return stWriteFailed();
  return 1;
}

// Counts and writes `size` bytes as stOutToFile does one at a time: when the
// limit is reached, the bytes below it are written, `*handled` tells how many
// and the result is 0.
int stOutRunToFile(const unsigned char *run, std::size_t size, std::size_t *handled);

// Cleans the short runs that wait to be cleaned (see outPutRun), or with
// "-noclean" writes them as they are; 0 after a reported write failure.
int stCleanStaged();
// 1 (the default) lets short runs wait to be cleaned together; tests set 0
// to have each run cleaned as it comes.
extern int outStageRuns;
// 1 when the processor has the AVX-512 instructions of the wide way to
// clean a span (masks, table lookups that rule out markers, the compress of
// kept bytes) and this build has that way; outCleanCompress starts with it,
// and tests set 0 to check the other way too.
int outCanCompress();
extern int outCleanCompress;

// 1 when `size` more output bytes stay within the limit.
inline int stRoomFor(std::size_t size) {
  return static_cast<std::int64_t>(outCount) + static_cast<std::int64_t>(size) <=
         RunSettings.maxOut;
}
