#pragma once
// The decoder's output buffer: decoded bytes not yet written, which also serve as the history
// copies reach back into. It is a ring, so that writing the oldest 1 MiB costs no move of the
// bytes behind it:
//
//   [ mirror: kFarMaxDistance ][ ring: 3 MiB ][ slack: largest item + copy overrun ]
//
// The 1 MiB pieces are written from where they lie: the ring is three pieces long and pieces
// start at its piece boundaries. An item that crosses the ring's end runs on into the slack;
// then those bytes move to the ring's start and the ring's last kFarMaxDistance bytes to the
// mirror in front of it (20 KiB at most), so that every copy finds its source contiguously
// behind the output position. Only the final write can find its bytes split at the ring's end,
// and they are then made contiguous once (see Rest).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "payload/decode_copy.h"
#include "payload/decode_items.h"
#include "payload/format.h"

namespace payload::detail {

class OutputRing {
 public:
  static constexpr std::size_t kFlushThreshold = 0x200000;  // flush once 2 MiB are buffered...
  static constexpr std::size_t kFlushSize = 0x100000;       // ...by writing the oldest 1 MiB
  static constexpr std::size_t kRingSize = 3 * kFlushSize;
  static constexpr std::size_t kMirror = format::kFarMaxDistance;
  static constexpr std::size_t kSlack = kMaxItemOutput + kCopyOverrun;
  static constexpr std::size_t kBufferSize = kMirror + kRingSize + kSlack;

  // An item starts with fewer than kFlushThreshold bytes buffered and writes at most
  // kMaxItemOutput + kCopyOverrun bytes ahead: never onto a byte not yet written.
  static_assert(kFlushThreshold + kMaxItemOutput + kCopyOverrun <= kRingSize);
  // Pieces never straddle the ring's end.
  static_assert(kRingSize % kFlushSize == 0);

  // Over a buffer of kBufferSize bytes, before anything is decoded.
  explicit OutputRing(std::uint8_t* buffer)
      : ring_(buffer + kMirror), history_begin_(buffer + kMirror) {}

  // Where decoding starts.
  std::uint8_t* Begin() const { return ring_; }
  // The oldest byte a copy may read: the first decoded byte until the ring first wraps, then
  // the mirror's start.
  std::uint8_t* HistoryBegin() const { return history_begin_; }

  // Bytes decoded up to `op` that are not written yet.
  std::int64_t Buffered(const std::uint8_t* op) const { return Decoded(op) - written_; }

  // Where the items from `op` on must stop (between items; the one that crosses is completed):
  // at `target` decoded bytes, at the flush threshold, or at the ring's end, whichever comes
  // first; `op` itself when one of them is reached already.
  std::uint8_t* Stop(std::uint8_t* op, std::int64_t target) const {
    const std::int64_t decoded = Decoded(op);
    const std::int64_t room =
        std::min({target - decoded, written_ + static_cast<std::int64_t>(kFlushThreshold) - decoded,
                  static_cast<std::int64_t>(RingEnd() - op)});
    return op + std::max<std::int64_t>(room, 0);
  }

  // The oldest 1 MiB, to be written once the threshold is reached; counted as written.
  const std::uint8_t* TakePiece() {
    const std::uint8_t* piece = ring_ + written_ % static_cast<std::int64_t>(kRingSize);
    written_ += static_cast<std::int64_t>(kFlushSize);
    return piece;
  }

  // Once `op` has reached the ring's end: moves the bytes past it to the ring's start and the
  // ring's last kMirror bytes in front of it; returns the output position in the ring.
  std::uint8_t* Wrap(std::uint8_t* op) {
    std::uint8_t* const end = RingEnd();
    const std::size_t over = static_cast<std::size_t>(op - end);
    std::memcpy(ring_ - kMirror, end - kMirror, kMirror + over);
    base_ += static_cast<std::int64_t>(kRingSize);
    history_begin_ = ring_ - kMirror;
    return ring_ + over;
  }

  // The bytes not yet written, in one contiguous span, for the final write. `op` lies inside
  // the ring (after any Wrap) and fewer than kFlushThreshold bytes are buffered.
  std::span<const std::uint8_t> Rest(std::uint8_t* op) {
    const std::size_t rest = static_cast<std::size_t>(Buffered(op));
    std::uint8_t* const oldest = ring_ + written_ % static_cast<std::int64_t>(kRingSize);
    std::uint8_t* const end = RingEnd();
    if (rest <= static_cast<std::size_t>(end - oldest)) return {oldest, rest};
    // Split at the ring's end: the older part [oldest, end) moves back by the length of the
    // newer part [ring_, op), which then follows it. As fewer than 2 MiB are buffered, the older
    // part starts 2 MiB into the ring and the newer one is under 1 MiB, so the older part's new
    // place lies behind the newer part's bytes.
    const std::size_t newer = static_cast<std::size_t>(op - ring_);
    std::memmove(oldest - newer, oldest, static_cast<std::size_t>(end - oldest));
    std::memcpy(end - newer, ring_, newer);
    return {oldest - newer, rest};
  }

 private:
  std::uint8_t* RingEnd() const { return ring_ + kRingSize; }
  std::int64_t Decoded(const std::uint8_t* op) const { return base_ + (op - ring_); }

  std::uint8_t* const ring_;
  std::uint8_t* history_begin_;
  std::int64_t base_ = 0;     // bytes decoded before the ring's start
  std::int64_t written_ = 0;  // bytes handed to the sink, a multiple of kFlushSize
};

}  // namespace payload::detail
