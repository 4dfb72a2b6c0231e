// The output unit against the plain model of the cleaning rules that
// clean_test.cpp holds it to as well (src/out/clean_model.h). The real unit
// writes a real output file through outInitialization, outPutChar (single
// bytes), outPutRun (longer pieces) and outDeinitialization; the file is read
// back and must hold exactly the bytes the model wrote, and every piece handed
// over must give the model's result and stop at the model's byte.
//
// An input is three bytes of settings, then the bytes to output:
//   byte 0  bit 0: "-noclean"; bit 1: a small output limit; bit 2: every
//           piece is cleaned as it comes, none waits with the next
//   byte 1  the small limit: 1 + 4 * byte 1 bytes
//   byte 2  seed of the piece sizes
// Every input runs twice, without and with "-fold".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "main/settings.h"
#include "out/clean_model.h"
#include "out/out.h"
#include "out/out_internal.h"

namespace {

std::string outputName;

void stRemoveOutput() {
  std::remove(outputName.c_str());
}

[[noreturn]] void stFail(const char *what, std::size_t at) {
  std::fprintf(stderr, "fuzz_clean: %s (input byte %zu)\n", what, at);
  std::abort();
}

// The one place where bytes reach the output unit: a single byte through
// outPutChar, a longer piece through outPutRun. 1 when every byte of the piece was
// handled, 0 at the first failure; `*handled` counts the bytes handled
// before it.
int stFeedPiece(const unsigned char *piece, std::size_t size, std::size_t *handled) {
  if (size == 1) {
    *handled = outPutChar(piece[0]) ? 1 : 0;
    return static_cast<int>(*handled);
  }
  return outPutRun(piece, size, handled);
}

// Piece sizes: single bytes, short runs and long runs, about equally often.
std::size_t stPieceSize(std::uint32_t &state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  switch (state % 4) {
  case 0:
    return 1;
  case 1:
    return 2 + (state >> 2) % 8;
  case 2:
    return 1 + (state >> 2) % 64;
  default:
    return 1 + (state >> 2) % 1024;
  }
}

std::string stReadOutput() {
  std::string bytes;
  std::FILE *f = std::fopen(outputName.c_str(), "rb");
  if (!f) stFail("the output file cannot be read back", 0);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A file in memory where there is such a folder; each worker has its own.
  const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  outputName = std::string(folder) + "/vorlane-fuzz-clean-" + std::to_string(getpid()) + ".htm";
  std::atexit(stRemoveOutput);
  // The size limit's message is not looked at.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  RunSettings.outputName = outputName.c_str();
  RunSettings.testMode = 0;
  return 0;
}

// One run of the unit on the input, with "-fold" or without.
static void stRunOnce(const std::uint8_t *data, std::size_t size, bool fold) {
  CleanModel model;
  model.fold = fold;
  model.noClean = (data[0] & 1) != 0;
  model.limit = (data[0] & 2) != 0 ? 1 + 4L * data[1] : 1L << 30;
  std::uint32_t state = 0x9E3779B9u ^ (static_cast<std::uint32_t>(data[2]) << 8 | data[2]);
  const unsigned char *bytes = data + 3;
  std::size_t length = size - 3;

  RunSettings.noClean = model.noClean ? 1 : 0;
  RunSettings.fold = fold ? 1 : 0;
  RunSettings.maxOut = static_cast<std::int32_t>(model.limit);
  outReset();
  outStageRuns = (data[0] & 4) != 0 ? 0 : 1;
  if (!outInitialization()) stFail("the output file cannot be made", 0);
  for (std::size_t at = 0; at < length;) {
    std::size_t n = stPieceSize(state);
    if (n > length - at) n = length - at;
    int expected = 1;
    std::size_t taken = 0;
    for (; taken < n && expected; ++taken)
      expected = model.put(bytes[at + taken]) ? 1 : 0;
    if (!expected) --taken;
    std::size_t handled = n + 1;
    if (stFeedPiece(bytes + at, n, &handled) != expected) stFail("a piece gave another result", at);
    if (handled != taken) stFail("a piece stopped at another byte", at);
    if (!expected) break; // the translator stops at the first failure
    at += n;
  }
  if (!outDeinitialization()) stFail("the output file cannot be closed", 0);
  if (stReadOutput() != model.written) stFail("the written bytes differ", 0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return -1;
  stRunOnce(data, size, false);
  stRunOnce(data, size, true);
  return 0;
}
