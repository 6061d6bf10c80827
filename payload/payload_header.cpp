/*
 * Translates the container header between its 16 bytes and a struct, byte by byte, so the result
 * does not depend on the host's byte order or alignment. Parse accepts any field values; judging
 * them is left to the caller.
 */
#include "payload/payload_header.h"

namespace payload {
namespace {

std::uint32_t LoadLe32(const std::uint8_t* p) {
  // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

PayloadHeader PayloadHeader::Parse(std::span<const std::uint8_t, kHeaderSize> bytes) {
  PayloadHeader h;
  h.signature = LoadLe32(bytes.data());
  h.compressed_length = LoadLe32(bytes.data() + 4);
  h.decoded_length = LoadLe32(bytes.data() + 8);
  h.reserved = LoadLe32(bytes.data() + 12);
  return h;
}

std::array<std::uint8_t, kHeaderSize> PayloadHeader::Serialize() const {
  std::array<std::uint8_t, kHeaderSize> out{};
  StoreLe32(out.data(), signature);
  StoreLe32(out.data() + 4, compressed_length);
  StoreLe32(out.data() + 8, decoded_length);
  StoreLe32(out.data() + 12, reserved);
  return out;
}

}  // namespace payload
