// The tag checker on arbitrary tag texts. Each text gets a buffer of exactly
// its own size, so that a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pars/pars_internal.h"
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
  if (commandIndex < 0 || commandIndex >= commandCount) std::abort();
  const TagCommand &row = commandTable[commandIndex];
  const char *texts[2] = {param1Text, param2Text};
  const int kinds[2] = {param1Kind, param2Kind};
  const ParamKind expected[2] = {row.param1Expected, row.param2Expected};
  for (int i = 0; i < 2; ++i) {
    if (!stFits(expected[i], kinds[i])) std::abort();
    if (kinds[i] == paramNone) continue;
    if (!stInsideBuffer(texts[i], buffer, size)) std::abort();
    if (kinds[i] == paramName && !varsIsValidName(texts[i])) std::abort();
  }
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
  tagBuffer = buffer;
  if (stCheckTag()) stCheckResult(buffer, length + 1);
  tagBuffer = nullptr;
  std::free(buffer);
  return 0;
}
