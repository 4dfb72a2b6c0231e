// Output: the cleaner, the output file and its size limit.
#pragma once

#include <cstddef>

#include "shd/shd.h"

int outInitialization();
int outDeinitialization();

// Takes one byte of output: 1 when it was written, dropped or held back, 0
// after a reported write failure.
int outPutChar(unsigned char c);

// Takes `size` bytes of output, with the same result as outPutChar for each
// of them in turn. On 0 the failure is reported and `*handled` tells how
// many bytes were taken before the one that failed.
int outPutRun(const unsigned char *run, std::size_t size, std::size_t *handled);

// 1 when `info` is the output file of the run (never in test mode).
int outIsOutputFile(const ShdFileInfo *info);

// Puts the unit back to its state at program start, the output file already
// closed: outDeinitialization ends with it, and tests, benchmarks and fuzz
// targets that run the unit several times in one process call it.
void outReset();

// Records a file the run read, for "-depfile": each name once, in the order
// of first use. Does nothing without "-depfile". 0 after a reported failure.
int outAddDependency(const char *name);

// Ends the dependency file: writes it when the run `succeeded`, removes it
// otherwise. Frees the recorded names. 0 after a reported failure.
int outFinishDepFile(int succeeded);
