#include "payload/decode_items.h"

#include <cstring>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decode_copy.h"

namespace payload::detail {
namespace {

// Input bytes the fast loop may touch for one item, counted from the item's first byte: a
// literal run reads its b0 and 40 bytes, copied as three 16-byte chunks (49 bytes), and the
// flag byte behind it. Far below this margin from the end, no item needs an input check.
constexpr std::ptrdiff_t kFastInputMargin = 64;

[[noreturn, gnu::noinline, gnu::cold]] void ThrowCorrupt() { throw AppError(msg::kPayloadCorrupt); }

// One pass of the item loop. kCareful checks every input access against in_end; without it the
// caller guarantees that kFastInputMargin bytes of body remain at each item (`fast_end`).
template <bool kCareful>
void Loop(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop,
          const std::uint8_t* fast_end) {
  const std::uint8_t* ip = cur.ip;
  std::uint32_t flags = cur.flags;
  std::uint8_t* op = cur.op;
  const std::uint8_t* const in_end = buf.in_end;
  std::uint8_t* const out_begin = buf.out_begin;

  while (op < stop && (kCareful || ip <= fast_end)) {
    // In careful mode ip may stand one past in_end, after a flag byte read from the spare bytes;
    // then every item is short of input.
    if (kCareful && ip >= in_end) ThrowCorrupt();
    if (static_cast<std::int32_t>(flags) >= 0) {
      *op++ = *ip++;  // single literal
    } else {
      const std::uint32_t b0 = *ip++;
      if ((b0 & 0x80) == 0) {
        if ((b0 & 3) == 3) {  // literal run, 9..40 bytes
          const std::size_t n = (b0 >> 2) + 9;
          if constexpr (kCareful) {
            if (static_cast<std::ptrdiff_t>(n) > in_end - ip) ThrowCorrupt();
            std::memcpy(op, ip, n);
          } else {
            std::memcpy(op, ip, 16);
            std::memcpy(op + 16, ip + 16, 16);
            if (n > 32) std::memcpy(op + 32, ip + 32, 16);
          }
          op += n;
          ip += n;
        } else {  // near copy: distance 1..32, length 2..4
          const std::size_t dist = (b0 >> 2) + 1;
          const std::size_t len = (b0 & 3) + 2;
          if (dist > static_cast<std::size_t>(op - out_begin)) ThrowCorrupt();
          if (dist >= 4) {
            std::memcpy(op, op - dist, 4);
            op += len;
          } else {
            const std::uint8_t* src = op - dist;
            for (std::size_t i = 0; i < len; ++i) op[i] = src[i];
            op += len;
          }
        }
      } else {
        if (kCareful && ip >= in_end) ThrowCorrupt();
        const std::uint32_t b1 = *ip++;
        std::size_t dist;
        std::size_t len;
        if ((b0 & 0x40) == 0) {  // middle copy: distance 1..1024, length 3..18
          dist = ((b0 & 0x3F) << 4) + (b1 >> 4) + 1;
          len = (b1 & 0x0F) + 3;
        } else {  // far copy: distance 1..16384, length 3..255, 256, 1024 or 4096
          if (kCareful && ip >= in_end) ThrowCorrupt();
          const std::uint32_t b2 = *ip++;
          dist = (((b0 << 8) | b1) & 0x3FFF) + 1;
          len = b2 < 0xFD ? b2 + 3 : b2 == 0xFD ? 256 : b2 == 0xFE ? 1024 : 4096;
        }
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
    Loop<false>(cur, buf, stop, buf.in_end - kFastInputMargin);
  }
  Loop<true>(cur, buf, stop, nullptr);
}

}  // namespace payload::detail
