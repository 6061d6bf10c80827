#pragma once
// The item loop of the payload decoder: expands items from the compressed body into the output
// buffer. Buffer ownership, the header and the writing of decoded bytes stay with DecodePayload.

#include <cstddef>
#include <cstdint>

#include "payload/format.h"

namespace payload::detail {

// Readable bytes the input buffer must hold behind the N body bytes: the trailing flag byte
// lands there.
inline constexpr std::size_t kInputSpare = 256;
// The largest number of bytes one item appends (a far copy of length 4096).
inline constexpr std::size_t kMaxItemOutput = format::kLongestCopy;

// Flag bits waiting to be used: the current flag byte in bits 31..24, consumed from bit 31 down,
// followed by a marker bit. After the eighth shift only the marker is left, at bit 31.
inline constexpr std::uint32_t kFlagsSpent = 0x80000000u;
inline std::uint32_t LoadFlags(std::uint8_t flag_byte) {
  return static_cast<std::uint32_t>(flag_byte) << 24 | 0x00800000u;
}

struct ItemCursor {
  const std::uint8_t* ip;  // next input byte
  std::uint32_t flags;     // see LoadFlags
  std::uint8_t* op;        // next output byte
};

struct ItemBuffers {
  const std::uint8_t* in_begin;  // the compressed body
  const std::uint8_t* in_end;    // end of the N body bytes; kInputSpare readable bytes follow
  std::uint8_t* out_begin;       // oldest byte of history; [out_begin, op) is decoded output
};

// Decodes whole items while cur.op < stop, leaving cur.op at or beyond stop.
// Requires room for kMaxItemOutput + kCopyOverrun bytes behind `stop` in the output buffer, and
// cur.ip <= in_end on entry. Reads input only inside [in_begin, in_end + kInputSpare) and items
// only inside [in_begin, in_end); writes only inside [cur.op, stop + kMaxItemOutput +
// kCopyOverrun). Throws AppError(ErrorKind::kPayloadCorrupt, msg::kPayloadCorrupt) when an item
// needs input at or past in_end or a copy reaches before out_begin; the cursor is then unspecified.
void DecodeItems(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop);

// The part of DecodeItems far from the end of the body: decodes whole items while cur.op < stop
// and the input margins allow, and never reads input at or past in_end (not even the spare
// bytes). Returns with cur.op >= stop, or with cur.op < stop and cur.ip within the last
// kFarLoopExit bytes before in_end (the items from there on must go to DecodeItems, over a
// buffer that holds those body bytes followed by kInputSpare readable bytes). The same
// requirements and errors as DecodeItems.
inline constexpr std::size_t kFarLoopExit = 64;
void DecodeItemsFar(ItemCursor& cur, const ItemBuffers& buf, std::uint8_t* stop);

}  // namespace payload::detail
