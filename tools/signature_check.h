#pragma once
// Whether an executable's Authenticode signature holds, checked with the system's cryptography
// (libcrypto on Linux, signature_check_openssl.cpp; CryptoAPI and CNG on Windows,
// signature_check_win32.cpp). A signature holds when the file's Authenticode digest equals the
// digest its signed content claims and the signer's signature over that content verifies with
// the signer's certificate. Whether that certificate chains to a root this system trusts is a
// separate finding: a maker's trial with a test certificate has a signature that holds and a
// chain that does not.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe/authenticode_signer.h"

namespace tools {

struct SignatureCheck {
  bool verifies = false;
  std::string problem;  // when it does not verify: why, in one line
  // Only for a signature that verifies: whether the signer's certificate chains to a trusted
  // root, and when not, why.
  std::optional<bool> chain_trusted;
  std::string chain_problem;
};

// Checks `signature`, read from `file` (whose layout is `image`).
SignatureCheck CheckSignature(std::span<const std::uint8_t> file, const pe::PeImage& image,
                              const pe::AuthenticodeSignature& signature);

// The system's half, one file per OS.
namespace signature_system {

// The digest of `parts` with the algorithm of dotted object identifier `algorithm`; nullopt
// when the system has no such digest.
std::optional<std::vector<std::uint8_t>> Digest(
    const std::string& algorithm, const std::vector<std::span<const std::uint8_t>>& parts);

// Verifies the signer's signature over `signature.signed_content` with its certificate, and
// then the certificate's chain; `verifies` false with `problem` when the signature fails.
SignatureCheck VerifySigner(const pe::AuthenticodeSignature& signature);

}  // namespace signature_system

}  // namespace tools
