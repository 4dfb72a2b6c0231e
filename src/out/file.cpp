// The output file of the run and its size limit.
#include "out/out.h"
#include "out/out_internal.h"

int outInitDone = 0;
std::FILE *outFile = nullptr;
std::int32_t outCount = 0;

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
  outInitDone = 1;
  return 1;
}

int outDeinitialization() {
  if (!outInitDone) return 0;
  outInitDone = 0;
  if (RunSettings.testMode) return 1;
  int closed = std::fclose(outFile);
  outFile = nullptr;
  if (closed != 0) {
    shdReport(shdErrClose, "outDeinitialization", RunSettings.outputName);
    return 0;
  }
  return 1;
}
