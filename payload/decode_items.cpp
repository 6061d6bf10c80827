#include "payload/decode_items.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decode_copy.h"
#include "payload/format.h"

namespace payload::detail {
namespace {

// Input bytes one round of the fast loop may touch: up to 8 single literals (moved as 8 bytes),
// then a literal run's b0 and 40 bytes, moved as three 16-byte chunks (49 bytes), then the flag
// byte behind it: 57 at most. Further than this from the end of the body, no item needs an
// input check.
constexpr std::ptrdiff_t kFastInputMargin = 64;

// Input bytes one flag byte's items may touch: at most 8 items of at most 41 bytes each, the
// last of which may read 8 bytes beyond itself (a literal run moved as 48 bytes, or 8 single
// literals moved as one 8-byte word), then the next flag byte.
constexpr std::ptrdiff_t kGroupInputMargin = 8 * 41 + 8 + 1;

// Output bytes in front of `stop` that let the rest of a flag byte's items be decoded without
// looking at `stop`: each of the (at most 7) items before the last one appends at most
// kMaxItemOutput bytes, so every item still starts before `stop`.
constexpr std::ptrdiff_t kGroupOutputMargin = 7 * static_cast<std::ptrdiff_t>(kMaxItemOutput);

[[noreturn, gnu::noinline, gnu::cold]] void ThrowCorrupt() {
  throw updater::AppError(updater::ErrorKind::kPayloadCorrupt, msg::kPayloadCorrupt);
}

// The length of a far copy by its b2: three escapes, otherwise b2 + 3.
constexpr std::array<std::uint16_t, 256> kFarLength = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned b2 = 0; b2 < 256; ++b2) t[b2] = static_cast<std::uint16_t>(b2 + format::kFarMinLength);
  for (unsigned i = 0; i < format::kFarEscapeLengths.size(); ++i) {
    t[format::kFarFirstEscape + i] = static_cast<std::uint16_t>(format::kFarEscapeLengths[i]);
  }
  return t;
}();

// A freshly loaded flag byte of FF: eight coded items.
constexpr std::uint32_t kAllCoded = 0xFF800000u;

// Set bits of a byte.
constexpr std::array<std::uint8_t, 256> kOnes = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(i));
  return t;
}();

// For a whole flag byte, the single literals in front of each coded item, four bits each from
// the lowest, then the single literals behind the last coded item: 01001000 gives 1, 2, 3.
constexpr std::array<std::uint64_t, 256> kLiteralSteps = [] {
  std::array<std::uint64_t, 256> t{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint64_t steps = 0;
    unsigned shift = 0;
    unsigned literals = 0;
    for (int bit = 7; bit >= 0; --bit) {
      if ((byte >> bit & 1) == 0) {
        ++literals;
        continue;
      }
      steps |= std::uint64_t{literals} << shift;
      shift += 4;
      literals = 0;
    }
    t[byte] = steps | std::uint64_t{literals} << shift;
  }
  return t;
}();

// The number of single literals in front of the next coded item (or of the marker bit, when no
// coded item is left). `flags` is never 0: the marker bit stays until the flag byte is spent.
inline unsigned LiteralsAhead(std::uint32_t flags) {
  return static_cast<unsigned>(__builtin_clz(flags));
}

// Whether any coded item is left among the flag bits: a set bit above the marker, which is the
// lowest set bit.
inline bool CodedItemAhead(std::uint32_t flags) { return (flags & (flags - 1)) != 0; }

// The first four bytes at `p`, the first in the top byte (b0 b1 b2 b3).
inline std::uint32_t LoadItemWord(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// Where a copy item keeps its distance and length inside the item word, by b0's top two bits:
// distance = ((word >> dist_shift) & dist_mask) + 1, length = ((word >> len_shift) & len_mask) +
// len_base. For far copies that length is b2 + 3, which is right except for the three escapes.
struct CopyFields {
  std::uint8_t dist_shift;
  std::uint16_t dist_mask;
  std::uint8_t len_shift;
  std::uint8_t len_mask;
  std::uint8_t len_base;
};
constexpr std::array<CopyFields, 4> kCopyFields = {{
    {26, format::kNearMaxDistance - 1, 24, 0x03, format::kNearMinLength},      // 00xxxxxx near
    {26, format::kNearMaxDistance - 1, 24, 0x03, format::kNearMinLength},      // 01xxxxxx near
    {20, format::kMiddleMaxDistance - 1, 16, 0x0F, format::kMiddleMinLength},  // 10xxxxxx middle
    {16, format::kFarMaxDistance - 1, 8, 0xFF, format::kFarMinLength},         // 11xxxxxx far
}};

// Decodes the coded item at `ip` (its flag bit is 1) and appends its bytes at `op`; advances both.
// Needs 49 readable input bytes at `ip` that the item may use, and kMaxItemOutput + kCopyOverrun
// bytes of room at `op`.
[[gnu::always_inline]] inline void DecodeCodedItem(const std::uint8_t*& ip, std::uint8_t*& op,
                                                   const std::uint8_t* out_begin) {
  const std::uint32_t word = LoadItemWord(ip);
  if ((word & 0x83000000u) == 0x03000000u) {  // literal run, 9..40 bytes
    const std::size_t n = (word >> 26) + 9;
    std::memcpy(op, ip + 1, 16);
    std::memcpy(op + 16, ip + 17, 16);
    std::memcpy(op + 32, ip + 33, 16);
    op += n;
    ip += n + 1;
    return;
  }
  // Near, middle or far copy, told apart by a table lookup instead of a branch.
  const std::uint32_t kind = word >> 30;
  const CopyFields& f = kCopyFields[kind];
  const std::size_t dist = ((word >> f.dist_shift) & f.dist_mask) + 1;
  std::size_t len = ((word >> f.len_shift) & f.len_mask) + f.len_base;
  ip += kind + (kind == 0);  // 1, 1, 2, 3 bytes
  // A copy may reach back to the first decoded byte and no further.
  if (dist > static_cast<std::size_t>(op - out_begin)) ThrowCorrupt();
  if (len <= dist && len <= 16) {
    // The common short copy: one 16-byte move through a register. Its first `len` bytes are the
    // source's; what follows is overwritten later or never read.
    std::uint8_t chunk[16];
    std::memcpy(chunk, op - dist, 16);
    std::memcpy(op, chunk, 16);
    op += len;
    return;
  }
  // Far copy escapes: b2 = FD, FE, FF came out as 256, 257, 258 and mean 256, 1024, 4096.
  static_assert(format::kFarEscapeLengths[0] == format::kFarFirstEscape + format::kFarMinLength);
  if (len > 256) len = len == 257 ? format::kFarEscapeLengths[1] : format::kFarEscapeLengths[2];
  op = CopyMatch(op, dist, len);
}

// The item loop far from both ends: the rest of the current flag byte's items, then whole flag
// bytes, while cur.ip <= group_end (kGroupInputMargin readable body bytes) and `stop` lies more
// than kGroupOutputMargin ahead. Neither the input nor `stop` is checked per item, and the only
// branches an item meets are the literal run test, the distance check and the short copy test;
// a flag byte adds the choice between eight coded items and a mix, and the end of its loop.
void GroupLoop(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop,
               const std::uint8_t* group_end) {
  const std::uint8_t* ip = cur.ip;
  std::uint32_t flags = cur.flags;
  std::uint8_t* op = cur.op;
  std::uint8_t* const out_begin = buf.out_begin;

  while (ip <= group_end && stop - op > kGroupOutputMargin) {
    if (flags == kAllCoded) {
      // Eight coded items, the common flag byte of well-compressing data.
      for (int i = 0; i < 8; ++i) DecodeCodedItem(ip, op, out_begin);
      flags = LoadFlags(*ip++);
      continue;
    }
    if ((flags & 0x00FFFFFFu) == 0x00800000u) {
      // A whole flag byte of mixed items: its coded items counted and the single literals in
      // front of each taken from tables, so that the flag bits need no work per item. The
      // literals (often none) are moved as 8 bytes without a branch.
      std::uint64_t steps = kLiteralSteps[flags >> 24];
      for (unsigned coded = kOnes[flags >> 24]; coded != 0; --coded) {
        const unsigned k = steps & 15;
        steps >>= 4;
        std::memcpy(op, ip, 8);
        op += k;
        ip += k;
        DecodeCodedItem(ip, op, out_begin);
      }
      const unsigned k = steps & 15;  // up to 8 single literals behind the last coded item
      std::memcpy(op, ip, 8);
      op += k;
      ip += k;
      flags = LoadFlags(*ip++);
      continue;
    }
    // The rest of a flag byte begun before this loop: literals counted from the flag bits.
    while (CodedItemAhead(flags)) {
      // The single literals in front of the coded item (often none), moved as 8 bytes.
      const unsigned k = LiteralsAhead(flags);
      std::memcpy(op, ip, 8);
      op += k;
      ip += k;
      flags <<= k + 1;  // k <= 7: a coded bit lies above the marker
      DecodeCodedItem(ip, op, out_begin);
    }
    // Single literals up to the end of the flag byte (up to 8), then the next flag byte.
    const unsigned k = LiteralsAhead(flags);
    std::memcpy(op, ip, 8);
    op += k;
    ip += k;
    flags = LoadFlags(*ip++);
  }
  cur.ip = ip;
  cur.flags = flags;
  cur.op = op;
}

// The item loop near `stop` but far from the end of the body: cur.ip <= fast_end guarantees
// kFastInputMargin readable body bytes, so only copies need a check. Returns when cur.op >= stop
// or the margin runs out.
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
      std::size_t k = LiteralsAhead(flags);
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
    DecodeCodedItem(ip, op, out_begin);
    flags <<= 1;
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
          dist = (((b0 << 8) | b1) & (format::kFarMaxDistance - 1)) + 1;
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

static_assert(kFastInputMargin <= static_cast<std::ptrdiff_t>(kFarLoopExit));

void DecodeItemsFar(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop) {
  if (buf.in_end - buf.in_begin >= kGroupInputMargin) {
    GroupLoop(cur, buf, stop, buf.in_end - kGroupInputMargin);
  }
  if (buf.in_end - buf.in_begin >= kFastInputMargin) {
    FastLoop(cur, buf, stop, buf.in_end - kFastInputMargin);
  }
}

void DecodeItems(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop) {
  DecodeItemsFar(cur, buf, stop);
  CarefulLoop(cur, buf, stop);
}

}  // namespace payload::detail
