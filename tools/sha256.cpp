// What every SHA-256 backend shares: the digest in hexadecimal.

#include "tools/sha256.h"

#include "common/hex.h"

namespace tools {

std::string Sha256::FinishHex() { return updater::LowerHex(Finish()); }

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.FinishHex();
}

}  // namespace tools
