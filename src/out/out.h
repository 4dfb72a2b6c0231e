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

// outPutRun for a run followed by more bytes that may be read, up to
// `readable`, though they are not taken: a short run is then copied in a
// few fixed moves, whatever its length.
int outPutRunWithin(const unsigned char *run, std::size_t size, const unsigned char *readable,
                    std::size_t *handled);

// 1 when `info` is the output file of the run (never in test mode).
int outIsOutputFile(const ShdFileInfo *info);

// Starts a fresh run of the cleaner (for tests and benchmarks that run the
// cleaner several times in one process).
void outResetCleaner();

// Records a file the run read, for "-depfile": each name once, in the order
// of first use. Does nothing without "-depfile". 0 after a reported failure.
int outAddDependency(const char *name);

// Ends the dependency file: writes it when the run `succeeded`, removes it
// otherwise. Frees the recorded names. 0 after a reported failure.
int outFinishDepFile(int succeeded);
