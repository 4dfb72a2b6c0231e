// The run settings, read from the command line by the entry and read-only
// afterwards. The translator and the output unit read them directly.
#pragma once

#include <cstdint>

struct RunSettingsRecord {
  const char *inputName = nullptr;  // argument 1, the source file
  const char *outputName = nullptr; // argument 2, the result file
  const char *depFile = nullptr;    // "-depfile": the make rule of the run
  std::int32_t maxOut = 204800;     // output size limit in bytes
  std::int32_t tagSize = 65536;     // tag buffer size in bytes
  int testMode = 0;                 // "-test": no output file is written
  int fileList = 0;                 // "-filelist": list processed files
  int noClean = 0;                  // "-noclean": the cleaner is off
  int fold = 0;                     // "-fold": blanks fold but never vanish; TEXTAREA kept
  // "-I": folders a page's relative file names are looked for in after the
  // current folder, in the order given.
  const char **includeFolders = nullptr;
  int includeCount = 0;
  int sandbox = 0; // "-sandbox": no program runs, no file outside the site is read
};

extern RunSettingsRecord RunSettings;
