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
#include "payload/format.h"
#include "payload/output_ring.h"
#include "payload/payload_header.h"

namespace payload {
namespace {

using detail::kInputSpare;
using detail::OutputRing;

// Body bytes copied into the tail buffer of a body decoded in place: enough for every item the
// careful loop decodes (they start within the last kFarLoopExit body bytes).
constexpr std::size_t kTailBytes = 1024;
static_assert(kTailBytes >= detail::kFarLoopExit);

std::unique_ptr<std::uint8_t[]> AllocateOrThrow(std::size_t size) {
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    throw updater::AppError(updater::ErrorKind::kOutOfMemory, msg::kOutOfMemory);
  }
}

// Where the items are read from. Far from its end the body is read where it lies ("main");
// once the fast loops reach its last bytes, decoding goes on in "tail", which holds the body's
// last tail_bytes bytes followed by kInputSpare zero bytes, so that the trailing flag byte and
// the careful loop's reads stay inside memory the decoder owns. A body read into a buffer of
// its own (N + kInputSpare bytes) is its own tail.
class ItemInput {
 public:
  // `body` holds `n` bytes; `tail` holds min(n, kTailBytes) + kInputSpare bytes, or is `body`
  // itself when kInputSpare bytes follow its `n` bytes. `out` is the oldest byte copies may read.
  ItemInput(const std::uint8_t* body, std::size_t n, std::uint8_t* tail, std::uint8_t* out) {
    const std::size_t tail_bytes = tail == body ? n : std::min(n, kTailBytes);
    if (tail != body) {
      if (tail_bytes != 0) std::memcpy(tail, body + n - tail_bytes, tail_bytes);
      std::memset(tail + tail_bytes, 0, kInputSpare);
    }
    main_ = {body, body + n, out};
    tail_ = {tail, tail + tail_bytes, out};
    main_tail_start_ = body + n - tail_bytes;
    in_tail_ = tail_bytes == n;
  }

  // The cursor in front of the first item: the first flag byte loaded (from the spare bytes
  // when N is 0).
  detail::ItemCursor Start(std::uint8_t* out) const {
    const std::uint8_t* first = in_tail_ ? tail_.in_begin : main_.in_begin;
    return {first + 1, detail::LoadFlags(*first), out};
  }

  // Copies may now read back to `history_begin`.
  void SetHistoryBegin(std::uint8_t* history_begin) {
    main_.out_begin = history_begin;
    tail_.out_begin = history_begin;
  }

  // DecodeItems over the whole body.
  void DecodeItems(detail::ItemCursor& cur, std::uint8_t* stop) {
    if (!in_tail_) {
      detail::DecodeItemsFar(cur, main_, stop);
      if (cur.op >= stop) return;
      // The fast loops stopped within the body's last kFarLoopExit bytes: the same bytes
      // in the tail from here on.
      cur.ip = tail_.in_begin + (cur.ip - main_tail_start_);
      in_tail_ = true;
    }
    detail::DecodeItems(cur, tail_, stop);
  }

 private:
  detail::ItemBuffers main_{};
  detail::ItemBuffers tail_{};
  const std::uint8_t* main_tail_start_ = nullptr;
  bool in_tail_ = false;
};

}  // namespace

void PayloadDecoder::Decode(ByteSource& payload, ByteSink& output) {
  std::array<std::uint8_t, kHeaderSize> header_bytes;
  payload.ReadBuffer(header_bytes.data(), header_bytes.size());
  const PayloadHeader header = PayloadHeader::Parse(header_bytes);
  const std::uint32_t compressed_length = header.compressed_length;
  // U counts as a signed 32-bit number: 2^31 and above decode nothing.
  const std::int64_t decoded_length = static_cast<std::int32_t>(header.decoded_length);

  // A body in memory is read where it lies; only its last bytes are copied, behind which the
  // spare bytes follow.
  std::array<std::uint8_t, kTailBytes + kInputSpare> tail_buffer;
  std::unique_ptr<std::uint8_t[]> own_body;
  const std::uint8_t* body;
  std::uint8_t* tail;
  if (auto in_place = payload.ReadInPlace(compressed_length)) {
    body = in_place->data();
    tail = tail_buffer.data();
    if (!out_) out_ = AllocateOrThrow(OutputRing::kBufferSize);
  } else {
    // Otherwise the body is read into N + 256 bytes of its own. On a 32-bit size_t, N + 256
    // can overflow.
    if (std::uint64_t{compressed_length} + kInputSpare > std::numeric_limits<std::size_t>::max()) {
      throw updater::AppError(updater::ErrorKind::kOutOfMemory, msg::kOutOfMemory);
    }
    own_body = AllocateOrThrow(std::size_t{compressed_length} + kInputSpare);
    if (!out_) out_ = AllocateOrThrow(OutputRing::kBufferSize);
    // Zeroed so that the trailing flag byte, whose value is never used, is a defined one.
    std::memset(own_body.get() + compressed_length, 0, kInputSpare);
    payload.ReadBuffer(own_body.get(), compressed_length);
    body = own_body.get();
    tail = own_body.get();
  }

  OutputRing ring(out_.get());
  ItemInput input(body, compressed_length, tail, ring.HistoryBegin());
  // The first flag byte is loaded before U is first compared, so even when U is 0.
  detail::ItemCursor cur = input.Start(ring.Begin());

  for (;;) {
    // Items run until U bytes are produced, the flush threshold is reached or the ring's end,
    // whichever comes first; the item that crosses a mark is completed in full.
    std::uint8_t* const stop = ring.Stop(cur.op, decoded_length);
    if (cur.op < stop) input.DecodeItems(cur, stop);
    bool more = false;
    if (ring.Buffered(cur.op) >= static_cast<std::int64_t>(OutputRing::kFlushThreshold)) {
      output.WriteBuffer(ring.TakePiece(), OutputRing::kFlushSize);
      more = true;
    }
    if (cur.op >= ring.Begin() + OutputRing::kRingSize) {
      cur.op = ring.Wrap(cur.op);
      input.SetHistoryBegin(ring.HistoryBegin());
      more = true;
    }
    if (!more) break;
  }
  // Always one final write, of zero bytes when nothing is left.
  const std::span<const std::uint8_t> rest = ring.Rest(cur.op);
  output.WriteBuffer(rest.data(), rest.size());
}

void DecodePayload(ByteSource& payload, ByteSink& output) {
  PayloadDecoder decoder;
  decoder.Decode(payload, output);
}

}  // namespace payload
