#pragma once
// Bytes as lower-case hexadecimal, two digits a byte in order: how the program writes digests
// (SHA-256, XXH3-128) for people and for scripts, so that `sha256sum` output compares equal.

#include <cstdint>
#include <span>
#include <string>

namespace updater {

inline std::string LowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace updater
