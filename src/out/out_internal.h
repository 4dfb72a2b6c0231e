// State and helpers shared by the two halves of the output unit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "main/settings.h"
#include "shd/shd.h"

extern int outInitDone;
extern std::FILE *outFile;
extern std::int32_t outCount;

// Counts one byte against the size limit and writes it.
inline int stOutToFile(unsigned char c) {
  if (++outCount > RunSettings.maxOut) {
    shdReport(shdErrOutputLimit, "out|stOutToFile");
    return 0;
  }
  if (RunSettings.testMode) return 1;
  if (shdPutByte(c, outFile) == EOF) {
    shdReport(shdErrWrite, "out|stOutToFile");
    return 0;
  }
  return 1;
}
