#include "payload/decode_items.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decode_copy.h"

namespace payload::detail {
namespace {

// Input bytes one round of the fast loop may touch: up to 8 single literals (moved as 8 bytes),
// then a literal run's b0 and 40 bytes, moved as three 16-byte chunks (49 bytes), then the flag
// byte behind it: 57 at most. Further than this from the end of the body, no item needs an
// input check.
constexpr std::ptrdiff_t kFastInputMargin = 64;

[[noreturn, gnu::noinline, gnu::cold]] void ThrowCorrupt() { throw AppError(msg::kPayloadCorrupt); }

// The length of a far copy by its b2: three escapes, otherwise b2 + 3.
constexpr std::array<std::uint16_t, 256> kFarLength = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned b2 = 0; b2 < 256; ++b2) t[b2] = static_cast<std::uint16_t>(b2 + 3);
  t[0xFD] = 256;
  t[0xFE] = 1024;
  t[0xFF] = 4096;
  return t;
}();

// The item loop far from the end of the body: cur.ip <= fast_end guarantees kFastInputMargin
// readable body bytes, so only copies need a check. Returns when cur.op >= stop or the margin
// runs out.
void FastLoop(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop,
              const std::uint8_t* fast_end) {
  const std::uint8_t* ip = cur.ip;
  std::uint32_t flags = cur.flags;
  std::uint8_t* op = cur.op;
  std::uint8_t* const out_begin = buf.out_begin;

  while (op < stop && ip <= fast_end) {
    if (static_cast<std::int32_t>(flags) >= 0) {
      // Consecutive single literals, as many as the flag byte has zero bits in a row (the
      // marker bit bounds the count by the bits left), but none past `stop`: the loop ends
      // between items. Eight bytes are moved whatever the count; the margins cover them.
      std::size_t k = static_cast<std::size_t>(std::countl_zero(flags));
      k = std::min(k, static_cast<std::size_t>(stop - op));
      std::memcpy(op, ip, 8);
      op += k;
      ip += k;
      flags <<= k;
      if (flags == kFlagsSpent) {
        flags = LoadFlags(*ip++);
        continue;
      }
      if (op >= stop) break;
      // Otherwise a coded item follows: decoded right here, without a second look at the flag.
    }
    // Now the flag bit is 1: a coded item. ip has moved at most 8 bytes into the margin.
    {
      const std::uint32_t b0 = ip[0];
      if ((b0 & 0x83) == 0x03) {  // literal run, 9..40 bytes
        const std::size_t n = (b0 >> 2) + 9;
        std::memcpy(op, ip + 1, 16);
        std::memcpy(op + 16, ip + 17, 16);
        std::memcpy(op + 32, ip + 33, 16);
        op += n;
        ip += n + 1;
      } else {
        // Near, middle or far copy. The three decodings are computed side by side and one is
        // selected with masks, which costs less than a mispredicted branch between them.
        const std::uint32_t b1 = ip[1];
        const std::uint32_t b2 = ip[2];
        const std::size_t at_least_middle = 0 - static_cast<std::size_t>(b0 >> 7);
        const std::size_t far = 0 - static_cast<std::size_t>(b0 >= 0xC0);
        auto select = [&](std::size_t near_v, std::size_t middle_v, std::size_t far_v) {
          const std::size_t v = near_v ^ ((near_v ^ middle_v) & at_least_middle);
          return v ^ ((v ^ far_v) & far);
        };
        // near: distance 1..32, length 2..4; middle: distance 1..1024, length 3..18;
        // far: distance 1..16384, length 3..255, 256, 1024 or 4096.
        const std::size_t dist = select((b0 >> 2) + 1, ((b0 & 0x3F) << 4) + (b1 >> 4) + 1,
                                        (((b0 << 8) | b1) & 0x3FFF) + 1);
        const std::size_t len = select((b0 & 3) + 2, (b1 & 0x0F) + 3, kFarLength[b2]);
        const std::size_t size = 1 + (at_least_middle & 1) + (far & 1);
        ip += size;
        // A copy may reach back to the first decoded byte and no further.
        if (dist > static_cast<std::size_t>(op - out_begin)) ThrowCorrupt();
        if (len <= dist && len <= 16) {
          // The common short copy: one 16-byte move through a register. Its first `len` bytes
          // are the source's; what follows is overwritten later or never read.
          std::uint8_t chunk[16];
          std::memcpy(chunk, op - dist, 16);
          std::memcpy(op, chunk, 16);
          op += len;
        } else {
          op = CopyMatch(op, dist, len);
        }
      }
      flags <<= 1;
    }
    // The next flag byte; never past in_end here.
    if (flags == kFlagsSpent) flags = LoadFlags(*ip++);
  }
  cur.ip = ip;
  cur.flags = flags;
  cur.op = op;
}

// The item loop near the end of the body: every input access is checked against in_end.
void CarefulLoop(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop) {
  const std::uint8_t* ip = cur.ip;
  std::uint32_t flags = cur.flags;
  std::uint8_t* op = cur.op;
  const std::uint8_t* const in_end = buf.in_end;
  std::uint8_t* const out_begin = buf.out_begin;

  while (op < stop) {
    // ip may stand one past in_end, after a flag byte read from the spare bytes; then every
    // item is short of input.
    if (ip >= in_end) ThrowCorrupt();
    if (static_cast<std::int32_t>(flags) >= 0) {
      *op++ = *ip++;  // single literal
    } else {
      const std::uint32_t b0 = *ip++;
      std::size_t dist;
      std::size_t len;
      if ((b0 & 0x80) == 0) {
        if ((b0 & 3) == 3) {  // literal run
          const std::size_t n = (b0 >> 2) + 9;
          if (static_cast<std::ptrdiff_t>(n) > in_end - ip) ThrowCorrupt();
          std::memcpy(op, ip, n);
          op += n;
          ip += n;
          dist = 0;
          len = 0;
        } else {  // near copy
          dist = (b0 >> 2) + 1;
          len = (b0 & 3) + 2;
        }
      } else {
        if (ip >= in_end) ThrowCorrupt();
        const std::uint32_t b1 = *ip++;
        if ((b0 & 0x40) == 0) {  // middle copy
          dist = ((b0 & 0x3F) << 4) + (b1 >> 4) + 1;
          len = (b1 & 0x0F) + 3;
        } else {  // far copy
          if (ip >= in_end) ThrowCorrupt();
          dist = (((b0 << 8) | b1) & 0x3FFF) + 1;
          len = kFarLength[*ip++];
        }
      }
      if (len != 0) {
        if (dist > static_cast<std::size_t>(op - out_begin)) ThrowCorrupt();
        op = CopyMatch(op, dist, len);
      }
    }
    flags <<= 1;
    // The next flag byte may be the trailing one at in_end, inside the spare bytes.
    if (flags == kFlagsSpent) flags = LoadFlags(*ip++);
  }
  cur.ip = ip;
  cur.flags = flags;
  cur.op = op;
}

}  // namespace

void DecodeItems(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop) {
  if (buf.in_end - buf.in_begin >= kFastInputMargin) {
    FastLoop(cur, buf, stop, buf.in_end - kFastInputMargin);
  }
  CarefulLoop(cur, buf, stop);
}

}  // namespace payload::detail
