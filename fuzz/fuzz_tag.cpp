// The tag checker on arbitrary tag texts. Each text gets a buffer of exactly
// its own size, so that a read past its end is caught. The one-pass split
// reads the same bytes as a run of source after "<#"; wherever it takes a
// tag, the scanner must end the tag at the same '>' and the checker must
// give the same command, kinds and parameters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pars/pars_internal.h"
#include "pars/tag_model.h"
#include "vars/vars.h"

namespace {

// 1 when `p` is a NUL-terminated text that lies inside the tag buffer.
int stInsideBuffer(const char *p, const char *buffer, std::size_t size) {
  if (p < buffer || p >= buffer + size) return 0;
  return std::memchr(p, 0, static_cast<std::size_t>(buffer + size - p)) != nullptr;
}

int stFits(int expected, int actual) {
  return expected == paramAny ? actual != paramNone : actual == expected;
}

// What a checked tag must look like: a known command, parameters inside the
// buffer whose kinds fit its row, and valid names.
void stCheckResult(const char *buffer, std::size_t size) {
  if (pars.commandIndex < 0 || pars.commandIndex >= commandCount) std::abort();
  const TagCommand &row = commandTable[pars.commandIndex];
  const ParamKind expected[2] = {row.param1Expected, row.param2Expected};
  for (int i = 0; i < 2; ++i) {
    const TagParam &param = pars.param[i];
    if (!stFits(expected[i], param.kind)) std::abort();
    if (param.kind == paramNone) continue;
    if (!stInsideBuffer(param.text, buffer, size)) std::abort();
    if (param.kind == paramName && !varsIsValidName(param.text)) std::abort();
  }
}

void stCompareSplit(const unsigned char *run, std::size_t size) {
  static char splitBuffer[1024];
  pars.tagBuffer = splitBuffer;
  const unsigned char *gt = parsSplitTag(run, run + size);
  if (!gt) return;
  if (gt != tagModelEnd(run, run + size) || gt == run + size || *gt != '>') std::abort();
  TagModelCut split = tagModelCurrent();
  auto length = static_cast<std::size_t>(gt - run);
  char *text = static_cast<char *>(std::malloc(length + 1));
  if (!text) std::abort();
  std::memcpy(text, run, length);
  text[length] = 0;
  pars.tagBuffer = text;
  if (!parsCheckTag()) std::abort();
  if (!tagModelSameCut(split, tagModelCurrent())) std::abort();
  pars.tagBuffer = nullptr;
  std::free(text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Messages of rejected tags are of no interest here.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The scanner never puts a NUL into a tag text: it ends it with one.
  std::size_t length = 0;
  for (std::size_t i = 0; i < size; ++i)
    length += data[i] != 0;
  char *buffer = static_cast<char *>(std::malloc(length + 1));
  if (!buffer) return 0;
  char *end = buffer;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] != 0) *end++ = static_cast<char>(data[i]);
  *end = 0;
  // The run holds exactly the text's bytes, with no NUL after them.
  auto *run = static_cast<unsigned char *>(std::malloc(length ? length : 1));
  if (!run) std::abort();
  std::memcpy(run, buffer, length);
  stCompareSplit(run, length);
  std::free(run);
  pars.tagBuffer = buffer;
  if (parsCheckTag()) stCheckResult(buffer, length + 1);
  pars.tagBuffer = nullptr;
  std::free(buffer);
  return 0;
}
