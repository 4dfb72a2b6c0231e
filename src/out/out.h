// Output: the cleaner, the output file and its size limit.
#pragma once

int outInitialization();
int outDeinitialization();

// Takes one byte of output: 1 when it was written, dropped or held back, 0
// after a reported write failure.
int outPutChar(unsigned char c);

// Starts a fresh run of the cleaner (for tests and benchmarks that run the
// cleaner several times in one process).
void outResetCleaner();
