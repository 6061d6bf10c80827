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
  for (unsigned b2 = 0; b2 < 256; ++b2)
    t[b2] = static_cast<std::uint16_t>(b2 + format::kFarMinLength);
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

// How a coded item is laid out, by its first byte b0, in two tables of 8-byte entries (which
// x86 indexes by b0 without extra arithmetic). With `word` the item's first four bytes (b0 in
// the top byte), a copy has
//   distance - 1 = (word >> dist_shift) & dist_mask
//   length - 1   = ((word >> len_shift) & len_mask) + len_base_m1
// (minus one, which the copy's addressing absorbs). For far copies that length is b2 + 3,
// right except for the three escapes. A literal run has length len_base_m1 (not minus one:
// no copy is made from it). in_size is the item's size in the body: 1 to 3 for copies, more
// for literal runs.
struct ItemShape {
  std::uint8_t in_size;
  std::uint8_t dist_shift;
  std::uint8_t len_shift;
  std::uint8_t unused;
  std::uint32_t len_base_m1;
};
struct ItemMasks {
  std::uint32_t dist_mask;
  std::uint32_t len_mask;
};
constexpr std::uint8_t kLargestCopyInSize = 3;

struct ItemTables {
  std::array<ItemShape, 256> shape;
  std::array<ItemMasks, 256> masks;
};
constexpr ItemTables kItemTables = [] {
  ItemTables t{};
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    ItemShape& s = t.shape[b0];
    ItemMasks& m = t.masks[b0];
    if ((b0 & 0x83) == 0x03) {  // 0nnnnn11: literal run
      const unsigned n = (b0 >> 2) + format::kRunMinLength;
      s = {static_cast<std::uint8_t>(1 + n), 0, 0, 0, n};
      m = {0, 0};
    } else if ((b0 & 0x80) == 0) {  // 0dddddll: near copy
      s = {1, 26, 24, 0, format::kNearMinLength - 1};
      m = {format::kNearMaxDistance - 1, 0x03};
    } else if ((b0 & 0x40) == 0) {  // 10dddddd ddddllll: middle copy
      s = {2, 20, 16, 0, format::kMiddleMinLength - 1};
      m = {format::kMiddleMaxDistance - 1, 0x0F};
    } else {  // 11dddddd dddddddd llllllll: far copy
      s = {3, 16, 8, 0, format::kFarMinLength - 1};
      m = {format::kFarMaxDistance - 1, 0xFF};
    }
  }
  return t;
}();

// Decodes the coded item at `ip` (its flag bit is 1) and appends its bytes at `op`; advances both.
// Needs 49 readable input bytes at `ip` that the item may use, and kMaxItemOutput + kCopyOverrun
// bytes of room at `op`. With kCheckDistance false, the caller guarantees that op - out_begin is
// at least the farthest distance, so that no copy can reach before the first decoded byte.
template <bool kCheckDistance>
[[gnu::always_inline]] inline void DecodeCodedItem(const std::uint8_t*& ip, std::uint8_t*& op,
                                                   const std::uint8_t* out_begin) {
  const std::uint32_t word = LoadItemWord(ip);
  const unsigned b0 = word >> 24;
  const ItemShape& shape = kItemTables.shape[b0];
  if (shape.in_size > kLargestCopyInSize) [[unlikely]] {  // literal run, 9..40 bytes
    std::memcpy(op, ip + 1, 16);
    std::memcpy(op + 16, ip + 17, 16);
    std::memcpy(op + 32, ip + 33, 16);
    op += shape.len_base_m1;
    ip += shape.in_size;
    return;
  }
  // The next item's position is the chain every item waits for, so it is computed in the fewest
  // steps after b0 arrives rather than through the table, a load longer: b0's top two bits are
  // the size (1, 2, 3) except for near copies of b0 < 64, whose one byte is added by a compare
  // made alongside (the form compilers turn into compare, add-with-carry, add).
  const std::uint32_t c0 = ip[0];
  const std::uint8_t* const base = c0 < 64 ? ip + 1 : ip;
  ip = base + (c0 >> 6);
  const ItemMasks& masks = kItemTables.masks[b0];
  const std::size_t dist_m1 = (word >> shape.dist_shift) & masks.dist_mask;
  const std::size_t len_m1 = ((word >> shape.len_shift) & masks.len_mask) + shape.len_base_m1;
  // A copy may reach back to the first decoded byte and no further.
  if (kCheckDistance && dist_m1 >= static_cast<std::size_t>(op - out_begin)) ThrowCorrupt();
  const std::uint8_t* const src_m1 = op - dist_m1;  // the source is src_m1 - 1
  // The common short copy (length up to 16, no overlap): one 16-byte move through a register.
  // Its first `length` bytes are the source's; what follows is overwritten later or never read.
  // Tested as two predictable branches, which compilers otherwise merge into a longer
  // compare-and-select.
  if (__builtin_expect(len_m1 < 16, 1)) {
    if (__builtin_expect(len_m1 <= dist_m1, 1)) {
      std::uint8_t chunk[16];
      std::memcpy(chunk, src_m1 - 1, 16);
      std::memcpy(op, chunk, 16);
      op += len_m1 + 1;
      return;
    }
  }
  std::size_t len = len_m1 + 1;
  // Far copy escapes: b2 = FD, FE, FF came out as 256, 257, 258 and mean 256, 1024, 4096.
  static_assert(format::kFarEscapeLengths[0] == format::kFarFirstEscape + format::kFarMinLength);
  if (len > 256) len = len == 257 ? format::kFarEscapeLengths[1] : format::kFarEscapeLengths[2];
  op = CopyMatch(op, dist_m1 + 1, len);
}

// The item loop far from both ends: the rest of the current flag byte's items, then whole flag
// bytes, while cur.ip <= group_end (kGroupInputMargin readable body bytes) and `stop` lies more
// than kGroupOutputMargin ahead. Requires cur.op - buf.out_begin >= kFarMaxDistance: no copy
// can reach before the first decoded byte, so copies go unchecked. Neither the input nor `stop`
// is checked per item either: the only branches an item meets are the literal run test and the
// short copy test; a flag byte adds the choice between eight coded items and a mix, and the end
// of its loop.
void GroupLoop(ItemCursor& cur, std::uint8_t* stop, const std::uint8_t* group_end) {
  const std::uint8_t* ip = cur.ip;
  std::uint32_t flags = cur.flags;
  std::uint8_t* op = cur.op;

  while (ip <= group_end && stop - op > kGroupOutputMargin) {
    if (flags == kAllCoded) {
      // Eight coded items, the common flag byte of well-compressing data.
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) DecodeCodedItem<false>(ip, op, nullptr);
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
        DecodeCodedItem<false>(ip, op, nullptr);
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
      DecodeCodedItem<false>(ip, op, nullptr);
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

// The item loop near `stop` (or within the first kFarMaxDistance decoded bytes) but far from the
// end of the body: cur.ip <= fast_end guarantees kFastInputMargin readable body bytes, so only
// copies need a check. Returns when cur.op >= stop or the margin runs out.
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
    DecodeCodedItem<true>(ip, op, out_begin);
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
          const std::size_t n = (b0 >> 2) + format::kRunMinLength;
          if (static_cast<std::ptrdiff_t>(n) > in_end - ip) ThrowCorrupt();
          std::memcpy(op, ip, n);
          op += n;
          ip += n;
          dist = 0;
          len = 0;
        } else {  // near copy
          dist = ((b0 >> 2) & (format::kNearMaxDistance - 1)) + 1;
          len = (b0 & 3) + format::kNearMinLength;
        }
      } else {
        if (ip >= in_end) ThrowCorrupt();
        const std::uint32_t b1 = *ip++;
        if ((b0 & 0x40) == 0) {  // middle copy
          dist = ((((b0 << 8) | b1) >> 4) & (format::kMiddleMaxDistance - 1)) + 1;
          len = (b1 & 0x0F) + format::kMiddleMinLength;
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
  if (buf.in_end - buf.in_begin < kFastInputMargin) return;
  const std::uint8_t* const fast_end = buf.in_end - kFastInputMargin;
  // Copies are checked item by item until kFarMaxDistance bytes are decoded; from there on no
  // copy can reach before the first one, and the group loop goes without the check.
  std::uint8_t* const history_full = buf.out_begin + format::kFarMaxDistance;
  if (cur.op < history_full) FastLoop(cur, buf, std::min(stop, history_full), fast_end);
  if (cur.op >= history_full && buf.in_end - buf.in_begin >= kGroupInputMargin) {
    GroupLoop(cur, stop, buf.in_end - kGroupInputMargin);
  }
  FastLoop(cur, buf, stop, fast_end);
}

void DecodeItems(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop) {
  DecodeItemsFar(cur, buf, stop);
  CarefulLoop(cur, buf, stop);
}

}  // namespace payload::detail
