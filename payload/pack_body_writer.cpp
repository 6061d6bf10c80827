// The packer's body writer (see pack_body_writer.h).

#include "payload/pack_body_writer.h"

#include <cstddef>

#include "payload/format.h"

namespace payload::pack {

using format::kFarEscapeLengths;

void BodyWriter::Literal(std::uint8_t b) {
  StartItem(false);
  buffer_.push_back(b);
}

void BodyWriter::Run(const std::uint8_t* bytes, int length) {
  StartItem(true);
  // Lengths 9 to 40 become 0 to 31, so the top bit stays clear: 40 gives 31 << 2 | 3 = 0x7F. Low
  // bits 11 mark a run; a near copy's length - 2 is at most 2 and never produces them.
  buffer_.push_back(static_cast<std::uint8_t>(((length - format::kRunMinLength) << 2) | 3));
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

void BodyWriter::Near(int distance, int length) {
  StartItem(true);
  buffer_.push_back(
      static_cast<std::uint8_t>(((distance - 1) << 2) | (length - format::kNearMinLength)));
}

void BodyWriter::Middle(int distance, int length) {
  StartItem(true);
  const int v = distance - 1;
  // The upper six of ten distance bits go here: distance 1024 gives v = 1023 and the byte 0xBF.
  buffer_.push_back(static_cast<std::uint8_t>(0x80 | (v >> 4)));
  buffer_.push_back(
      static_cast<std::uint8_t>(((v & 0x0F) << 4) | (length - format::kMiddleMinLength)));
}

void BodyWriter::Far(int distance, int length) {
  StartItem(true);
  const int v = distance - 1;
  buffer_.push_back(static_cast<std::uint8_t>(0xC0 | (v >> 8)));
  buffer_.push_back(static_cast<std::uint8_t>(v & 0xFF));
  // Lengths 256, 1024 and 4096 have escape codes; the others are stored as length - 3.
  std::uint8_t b2 = static_cast<std::uint8_t>(length - format::kFarMinLength);
  // The cast above turns 256, 1024 and 4096 all into 0xFD; this loop gives them their distinct
  // codes FD, FE and FF.
  for (std::size_t i = 0; i < kFarEscapeLengths.size(); ++i) {
    if (length == kFarEscapeLengths[i]) b2 = static_cast<std::uint8_t>(format::kFarFirstEscape + i);
  }
  buffer_.push_back(b2);
}

// Must run before the item's own bytes are appended, since it may open a group. The flag byte is
// kept as an index because growing the vector can move its storage. The first item takes bit 0x80,
// the eighth 0x01.
void BodyWriter::StartItem(bool coded) {
  if ((items_ & 7) == 0) {
    flag_at_ = buffer_.size();
    buffer_.push_back(0);
  }
  if (coded) buffer_[flag_at_] |= static_cast<std::uint8_t>(0x80u >> (items_ & 7));
  ++items_;
}

// `items_` is not reset, so an open group continues after the flush.
void BodyWriter::Flush() {
  // With a full group (or none yet) every byte is final.
  const std::size_t final_bytes = (items_ & 7) == 0 ? buffer_.size() : flag_at_;
  if (final_bytes == 0) return;
  sink_.WriteBuffer(buffer_.data(), final_bytes);
  written_ += final_bytes;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(final_bytes));
  flag_at_ = 0;  // an open group's flag byte is now the first buffered byte
}

// An open group's unused flag bits go out as 0.
void BodyWriter::Finish() {
  sink_.WriteBuffer(buffer_.data(), buffer_.size());
  written_ += buffer_.size();
  buffer_.clear();
  flag_at_ = 0;
}

}  // namespace payload::pack
