#pragma once
// The 16-byte container header in front of every payload body.
//
//   offset 0  signature            not examined by the decoder
//   offset 4  compressed length N  body bytes that follow the header
//   offset 8  decoded length U     bytes of the decoded file
//   offset 12 reserved             zero; not examined
// All fields are 32-bit little-endian.

#include <array>
#include <cstdint>
#include <span>

namespace payload {

inline constexpr std::size_t kHeaderSize = 16;
// What our packer writes into the signature field.
inline constexpr std::uint32_t kSignature = 0x3250415A;  // "ZAP2" read as little-endian bytes

struct PayloadHeader {
  std::uint32_t signature = kSignature;
  std::uint32_t compressed_length = 0;  // N
  std::uint32_t decoded_length = 0;     // U
  std::uint32_t reserved = 0;

  static PayloadHeader Parse(std::span<const std::uint8_t, kHeaderSize> bytes);
  std::array<std::uint8_t, kHeaderSize> Serialize() const;
};

}  // namespace payload
