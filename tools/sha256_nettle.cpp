// SHA-256 by nettle (Debian's nettle-dev).

#include <nettle/sha2.h>

#include "tools/sha256.h"

namespace tools {

struct Sha256::State {
  sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }

// Defined here, where State is complete, because unique_ptr needs the whole type to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  sha256_update(&state_->ctx, bytes.size(), bytes.data());
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  // nettle takes the length first, and writes that many bytes of the digest.
  sha256_digest(&state_->ctx, digest.size(), digest.data());
  return digest;
}

}  // namespace tools
