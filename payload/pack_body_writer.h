#pragma once
// Writes the packer's items as body bytes: a flag byte in front of every group of eight items,
// each item's bytes as docs/payload-format.md lays them out.

#include <cstdint>
#include <vector>

#include "payload/streams.h"

namespace payload::pack {

// Items go into a buffer and, on Flush(), on to the sink: every byte whose value is final,
// which is all but the current group's flag byte and the items behind it (a later item of the
// group still sets a bit of it). No flag byte is written for a group that would have no item.
class BodyWriter {
 public:
  explicit BodyWriter(ByteSink& sink) : sink_(sink) {}

  void Literal(std::uint8_t b);
  // `length` bytes from `bytes` as one literal run (kRunMinLength..kRunMaxLength).
  void Run(const std::uint8_t* bytes, int length);
  void Near(int distance, int length);
  void Middle(int distance, int length);
  // A far copy; `length` is a plain far length or one of kFarEscapeLengths.
  void Far(int distance, int length);

  // Items written so far, modulo 8: how many slots of the current flag byte are used.
  int GroupState() const { return static_cast<int>(items_ & 7); }

  // Writes the final bytes to the sink (see above).
  void Flush();
  // Writes every byte to the sink; no item may follow.
  void Finish();
  // Body bytes so far, written or buffered.
  std::uint64_t size() const { return written_ + buffer_.size(); }

 private:
  void StartItem(bool coded);

  ByteSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t flag_at_ = 0;  // the current group's flag byte in buffer_
  std::uint64_t items_ = 0;
  std::uint64_t written_ = 0;  // bytes passed to the sink
};

}  // namespace payload::pack
