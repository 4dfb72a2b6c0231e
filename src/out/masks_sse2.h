// The cleaner's chunk kernels with SSE2 (included by masks.h only).
#pragma once

#include <cstdint>
#include <emmintrin.h>

static inline std::uint32_t stMaskOf(__m128i bytes) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
}

// The four 16-bit masks of one kind joined into 64 bits.
static inline std::uint64_t stJoin(const std::uint32_t m[4]) {
  return (m[0] | m[1] << 16) | std::uint64_t{m[2] | m[3] << 16} << 32;
}

template <int lanes, bool withDash>
static inline void stChunkMasks(const unsigned char *p, ChunkMasks *m) {
  const __m128i space = _mm_set1_epi8(' '), gt = _mm_set1_epi8('>');
  const __m128i lt = _mm_set1_epi8('<'), dash = _mm_set1_epi8('-');
  std::uint32_t blanks[4] = {}, gts[4] = {}, lts[4] = {}, dashes[4] = {};
  for (int k = 0; k < lanes; ++k) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    // At most 32, compared unsigned: the byte's maximum with 32 is 32.
    blanks[k] = stMaskOf(_mm_cmpeq_epi8(_mm_max_epu8(x, space), space));
    gts[k] = stMaskOf(_mm_cmpeq_epi8(x, gt));
    lts[k] = stMaskOf(_mm_cmpeq_epi8(x, lt));
    if constexpr (withDash) dashes[k] = stMaskOf(_mm_cmpeq_epi8(x, dash));
  }
  *m = {stJoin(blanks), stJoin(gts), stJoin(lts), stJoin(dashes)};
}

// A control byte becomes a blank: that is the byte's maximum with 32.
static inline void stShow16(unsigned char *out, const unsigned char *p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_max_epu8(x, _mm_set1_epi8(' ')));
}
