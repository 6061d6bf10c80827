// SHA-256 by Windows' CNG (BCrypt), which every supported Windows has.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <stdexcept>

#include "tools/sha256.h"

namespace tools {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

void Check(NTSTATUS status, const char* what) {
  if (status < 0) throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  Check(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  const NTSTATUS created =
      ::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (created < 0) ::BCryptCloseAlgorithmProvider(state_->algorithm, 0);
  Check(created, "BCryptCreateHash");
}

Sha256::~Sha256() {
  ::BCryptDestroyHash(state_->hash);
  ::BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    const ULONG piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    Check(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), piece, 0),
          "BCryptHashData");
    bytes = bytes.subspan(piece);
  }
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  Check(::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return digest;
}

}  // namespace tools
