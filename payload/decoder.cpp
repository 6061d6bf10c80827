#include "payload/decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decode_copy.h"
#include "payload/decode_items.h"
#include "payload/payload_header.h"

namespace payload {
namespace {

using detail::kInputSpare;

constexpr std::size_t kOutputBufferSize = 0x300000;  // 3 MiB: buffered output and copy history
constexpr std::size_t kFlushThreshold = 0x200000;    // flush once 2 MiB are buffered...
constexpr std::size_t kFlushSize = 0x100000;         // ...by writing the oldest 1 MiB

// A full buffer plus the largest item and its copy overrun still fits: no output check needed.
static_assert(kFlushThreshold + detail::kMaxItemOutput + detail::kCopyOverrun <= kOutputBufferSize);
// The history left after a flush reaches further back than the farthest copy (16384).
static_assert(kFlushThreshold - kFlushSize >= 16384);

struct Buffers {
  std::unique_ptr<std::uint8_t[]> in;
  std::unique_ptr<std::uint8_t[]> out;
};

// Both buffers, uninitialised apart from the spare input bytes (zeroed so that the trailing flag
// byte, whose value is never used, is at least a defined one).
Buffers Allocate(std::uint32_t compressed_length) {
  // On a 32-bit size_t, N + 256 can overflow.
  if (std::uint64_t{compressed_length} + kInputSpare > std::numeric_limits<std::size_t>::max()) {
    throw AppError(msg::kOutOfMemory);
  }
  const std::size_t in_size = std::size_t{compressed_length} + kInputSpare;
  Buffers b;
  try {
    b.in = std::make_unique_for_overwrite<std::uint8_t[]>(in_size);
    b.out = std::make_unique_for_overwrite<std::uint8_t[]>(kOutputBufferSize);
  } catch (const std::bad_alloc&) {
    throw AppError(msg::kOutOfMemory);
  }
  std::memset(b.in.get() + compressed_length, 0, kInputSpare);
  return b;
}

}  // namespace

void DecodePayload(ByteSource& payload, ByteSink& output) {
  std::array<std::uint8_t, kHeaderSize> header_bytes;
  payload.ReadBuffer(header_bytes.data(), header_bytes.size());
  const PayloadHeader header = PayloadHeader::Parse(header_bytes);
  const std::uint32_t compressed_length = header.compressed_length;
  // U counts as a signed 32-bit number: 2^31 and above decode nothing.
  const std::int64_t decoded_length = static_cast<std::int32_t>(header.decoded_length);

  Buffers buf = Allocate(compressed_length);
  payload.ReadBuffer(buf.in.get(), compressed_length);

  std::uint8_t* const out = buf.out.get();
  const detail::ItemBuffers item_buffers{buf.in.get(), buf.in.get() + compressed_length, out};
  // The first flag byte is loaded before U is first compared, so even when U is 0 (from the
  // spare bytes when N is 0).
  detail::ItemCursor cur{buf.in.get() + 1, detail::LoadFlags(buf.in[0]), out};
  std::int64_t written = 0;  // bytes already handed to `output`

  for (;;) {
    // Items run until U bytes are produced or the buffer holds the flush threshold, whichever
    // comes first; the item that crosses either mark is completed in full.
    const std::int64_t wanted = std::clamp<std::int64_t>(
        decoded_length - written, 0, static_cast<std::int64_t>(kFlushThreshold));
    std::uint8_t* const stop = out + wanted;
    if (cur.op < stop) detail::DecodeItems(cur, item_buffers, stop);
    const std::size_t buffered = static_cast<std::size_t>(cur.op - out);
    if (buffered < kFlushThreshold) break;
    output.WriteBuffer(out, kFlushSize);
    std::memmove(out, out + kFlushSize, buffered - kFlushSize);
    cur.op -= kFlushSize;
    written += kFlushSize;
  }
  // Always one final write, of zero bytes when nothing is left.
  output.WriteBuffer(out, static_cast<std::size_t>(cur.op - out));
}

}  // namespace payload
