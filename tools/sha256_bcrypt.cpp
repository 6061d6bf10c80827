// SHA-256 by Windows' CNG (BCrypt), which every supported Windows has. bcrypt.dll is loaded
// from System32 when first needed rather than imported: an imported DLL that is not one of the
// system's known DLLs would be looked for first in the executable's own folder.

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

// The BCrypt functions used here, from System32's bcrypt.dll.
struct BCrypt {
  decltype(&::BCryptOpenAlgorithmProvider) open = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) close = nullptr;
  decltype(&::BCryptCreateHash) create = nullptr;
  decltype(&::BCryptDestroyHash) destroy = nullptr;
  decltype(&::BCryptHashData) hash = nullptr;
  decltype(&::BCryptFinishHash) finish = nullptr;
};

template <typename F>
void Find(HMODULE dll, const char* name, F& f) {
  f = dll ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name))) : nullptr;
  if (!f) throw std::runtime_error(std::string("SHA-256: bcrypt.dll has no ") + name);
}

const BCrypt& Api() {
  static const BCrypt api = [] {
    const HMODULE dll = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    BCrypt b;
    Find(dll, "BCryptOpenAlgorithmProvider", b.open);
    Find(dll, "BCryptCloseAlgorithmProvider", b.close);
    Find(dll, "BCryptCreateHash", b.create);
    Find(dll, "BCryptDestroyHash", b.destroy);
    Find(dll, "BCryptHashData", b.hash);
    Find(dll, "BCryptFinishHash", b.finish);
    return b;
  }();
  return api;
}

void Check(NTSTATUS status, const char* what) {
  if (status < 0) throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  Check(Api().open(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  const NTSTATUS created =
      Api().create(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (created < 0) Api().close(state_->algorithm, 0);
  Check(created, "BCryptCreateHash");
}

Sha256::~Sha256() {
  Api().destroy(state_->hash);
  Api().close(state_->algorithm, 0);
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    const ULONG piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    Check(Api().hash(state_->hash, const_cast<PUCHAR>(bytes.data()), piece, 0), "BCryptHashData");
    bytes = bytes.subspan(piece);
  }
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  Check(Api().finish(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return digest;
}

}  // namespace tools
