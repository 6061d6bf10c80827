#pragma once
// SHA-256 (FIPS 180-4), for the digests payloadtool prints. Feed bytes in any pieces, then take
// the digest once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tools {

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far. The object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();
  // The digest as 64 lower-case hexadecimal digits.
  std::string FinishHex();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;  // bytes fed
};

// The hexadecimal digest of `bytes` in one call.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace tools
