#pragma once
// Copy primitives of the item loop. They trade exactness at the end of a copy for speed: each
// may write up to kCopyOverrun bytes past the end of what it appends (never reading them back),
// so the caller must own that much room behind the output position. The bytes they append are
// exactly those a byte-by-byte copy would give, overlapping copies included.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace payload::detail {

// Bytes a primitive may write past the end of the bytes it appends.
inline constexpr std::size_t kCopyOverrun = 16;

// Copies `len` bytes from `src` to `dst` where `src` lies at least 16 bytes before `dst`
// (or anywhere else not overlapping the chunks). Returns dst + len.
inline std::uint8_t* CopyChunks16(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  std::uint8_t* const end = dst + len;
  do {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  } while (dst < end);
  return end;
}

// Appends `len` (>= 1) bytes that repeat the output `dist` (>= 1) bytes back, as a byte-by-byte
// copy would: when len > dist the last `dist` bytes repeat. [op - dist, op) must be history.
// Returns op + len.
inline std::uint8_t* CopyMatch(std::uint8_t* op, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = op - dist;
  std::uint8_t* const end = op + len;
  if (dist >= 16) {
    // Every 16-byte chunk reads bytes that were final before the chunk is written.
    return CopyChunks16(op, src, len);
  }
  if (dist >= 8) {
    do {
      std::memcpy(op, src, 8);
      op += 8;
      src += 8;
    } while (op < end);
    return end;
  }
  if (len <= 16) {
    while (op < end) *op++ = *src++;
    return end;
  }
  // Short period, long copy: build 16+ bytes of the repeating pattern, then stamp it in steps
  // of a whole number of periods so that every stamp starts at the same phase.
  std::uint8_t pattern[32];
  std::size_t have = dist;
  for (std::size_t i = 0; i < dist; ++i) pattern[i] = src[i];
  while (have < 16) {
    std::memcpy(pattern + have, pattern, have);
    have *= 2;
  }
  const std::size_t step = 16 - 16 % dist;
  do {
    std::memcpy(op, pattern, 16);
    op += step;
  } while (op < end);
  return end;
}

}  // namespace payload::detail
