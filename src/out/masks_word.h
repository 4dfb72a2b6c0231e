// The cleaner's chunk kernels with word operations, eight bytes at a time,
// for any machine (included by masks.h only).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static constexpr std::uint64_t stLowBits = 0x0101010101010101u;
static constexpr std::uint64_t stHighBits = 0x8080808080808080u;

// The top bit of each byte of `x` that is 0, exactly: no carry crosses
// from one byte into the next.
static inline std::uint64_t stZeroBytes(std::uint64_t x) {
  return ~(((x & ~stHighBits) + ~stHighBits) | x) & stHighBits;
}

// Eight bytes, byte 0 lowest whatever the machine's order.
static inline std::uint64_t stLoad8(const unsigned char *p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
      r = r << 8 | (x >> 8 * i & 0xff);
    x = r;
  }
  return x;
}

// The top bits of the eight bytes gathered into the low eight bits, byte 0
// lowest: each lands on its own bit of the top byte, and no two products
// meet.
static inline std::uint64_t stGather(std::uint64_t tops) {
  return ((tops >> 7) * 0x0102040810204080u) >> 56;
}

template <int lanes, bool withDash>
static inline void stChunkMasks(const unsigned char *p, ChunkMasks *m) {
  *m = {0, 0, 0, 0};
  for (int k = 0; k < 2 * lanes; ++k) {
    std::uint64_t x = stLoad8(p + 8 * k);
    // A byte is at most 32 when its top three bits are 0, or it is 32.
    std::uint64_t blank = stZeroBytes(x & (stLowBits * 0xE0)) | stZeroBytes(x ^ (stLowBits * ' '));
    int shift = 8 * k;
    m->blank |= stGather(blank) << shift;
    m->gt |= stGather(stZeroBytes(x ^ (stLowBits * '>'))) << shift;
    m->lt |= stGather(stZeroBytes(x ^ (stLowBits * '<'))) << shift;
    if constexpr (withDash) m->dash |= stGather(stZeroBytes(x ^ (stLowBits * '-'))) << shift;
  }
}

static inline void stShow16(unsigned char *out, const unsigned char *p) {
  for (int i = 0; i < 16; ++i)
    out[i] = p[i] < 32 ? ' ' : p[i];
}
