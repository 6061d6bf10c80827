#pragma once
// SHA-256, for the digests payloadtool prints. Feed bytes in any pieces, then take the digest
// once. The hashing itself is the system's: nettle on Linux (sha256_nettle.cpp), CNG's BCrypt on
// Windows (sha256_bcrypt.cpp); CMake picks the one for the target.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tools {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far. The object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();
  // The digest as 64 lower-case hexadecimal digits.
  std::string FinishHex();

  // The library's hashing state.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The hexadecimal digest of `bytes` in one call.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace tools
