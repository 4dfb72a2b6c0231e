// The one place where the cleaner's chunk kernels are chosen: SSE2 where the
// compiler has it, word operations elsewhere (or with VORLANE_NO_SIMD, so
// that the tests and the sanitizer build check those too). Both give the
// same masks and bytes; clean.cpp holds the rules that use them.
#pragma once

#include <cstdint>

// Sixty-four bytes are looked at together, as one bit for each byte (bit i
// for byte i) in four masks: a blank or control byte (at most 32), '>', '<'
// and '-'.
struct ChunkMasks {
  std::uint64_t blank, gt, lt, dash;
};

// The kernels, each in its own header, give (as file-local functions of the
// one file that includes this header, clean.cpp):
//   template <int lanes, bool withDash>
//   void stChunkMasks(const unsigned char *p, ChunkMasks *m);
//     the masks of the first 16 * `lanes` bytes at `p` (the rest 0); `dash`
//     only when `withDash` is set, else 0;
//   void stShow16(unsigned char *out, const unsigned char *p);
//     the 16 bytes at `p` to `out`, control bytes as blanks.
#if defined(__SSE2__) && !defined(VORLANE_NO_SIMD)
#include "out/masks_sse2.h"
#else
#include "out/masks_word.h"
#endif
