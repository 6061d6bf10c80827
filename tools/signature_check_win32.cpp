// The signature check with Windows' own cryptography: the file digest by CNG (BCrypt), the
// signer's signature by CryptoAPI's message functions (CryptMsgControl verifies the signer's
// message digest over the signed content and its signature with the signer's certificate), and
// the chain by CertGetCertificateChain against the system's trusted roots. crypt32.dll and
// bcrypt.dll are loaded from System32 when first needed rather than imported (see
// sha256_bcrypt.cpp).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which they need
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>

#include "tools/signature_check.h"

namespace tools::signature_system {
namespace {

// Pointers typed from the SDK's own declarations and filled in by System. `loaded` tells whether
// every name looked up there was found; callers test it before they call through a pointer.
struct Api {
  decltype(&::BCryptOpenAlgorithmProvider) open = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) close = nullptr;
  decltype(&::BCryptHash) hash_once = nullptr;
  decltype(&::BCryptCreateHash) create = nullptr;
  decltype(&::BCryptDestroyHash) destroy = nullptr;
  decltype(&::BCryptHashData) hash = nullptr;
  decltype(&::BCryptFinishHash) finish = nullptr;
  decltype(&::BCryptGetProperty) property = nullptr;
  decltype(&::CryptMsgOpenToDecode) msg_open = nullptr;
  decltype(&::CryptMsgUpdate) msg_update = nullptr;
  decltype(&::CryptMsgControl) msg_control = nullptr;
  decltype(&::CryptMsgClose) msg_close = nullptr;
  decltype(&::CertOpenStore) store_open = nullptr;
  decltype(&::CertCloseStore) store_close = nullptr;
  decltype(&::CertCreateCertificateContext) cert_create = nullptr;
  decltype(&::CertFreeCertificateContext) cert_free = nullptr;
  decltype(&::CertGetCertificateChain) chain_get = nullptr;
  decltype(&::CertFreeCertificateChain) chain_free = nullptr;
  bool loaded = false;
};

// Looks up one function without failing on the spot. The result is and-ed into `loaded`, so one
// missing name keeps it false whatever is found later. A library that did not load gives null for
// each of its names.
template <typename F>
void Find(HMODULE dll, const char* name, F& f, bool& loaded) {
  f = dll ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name))) : nullptr;
  loaded = loaded && f != nullptr;
}

// The static is filled on the first call, once even when several threads arrive together. The
// libraries are not freed, so the pointers stay good for the life of the process.
const Api& System() {
  static const Api api = [] {
    const HMODULE bcrypt = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const HMODULE crypt32 = ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    Api a;
    // Starts true because Find can only clear it.
    a.loaded = true;
    Find(bcrypt, "BCryptOpenAlgorithmProvider", a.open, a.loaded);
    Find(bcrypt, "BCryptCloseAlgorithmProvider", a.close, a.loaded);
    Find(bcrypt, "BCryptCreateHash", a.create, a.loaded);
    Find(bcrypt, "BCryptDestroyHash", a.destroy, a.loaded);
    Find(bcrypt, "BCryptHashData", a.hash, a.loaded);
    Find(bcrypt, "BCryptFinishHash", a.finish, a.loaded);
    Find(bcrypt, "BCryptGetProperty", a.property, a.loaded);
    Find(crypt32, "CryptMsgOpenToDecode", a.msg_open, a.loaded);
    Find(crypt32, "CryptMsgUpdate", a.msg_update, a.loaded);
    Find(crypt32, "CryptMsgControl", a.msg_control, a.loaded);
    Find(crypt32, "CryptMsgClose", a.msg_close, a.loaded);
    Find(crypt32, "CertOpenStore", a.store_open, a.loaded);
    Find(crypt32, "CertCloseStore", a.store_close, a.loaded);
    Find(crypt32, "CertCreateCertificateContext", a.cert_create, a.loaded);
    Find(crypt32, "CertFreeCertificateContext", a.cert_free, a.loaded);
    Find(crypt32, "CertGetCertificateChain", a.chain_get, a.loaded);
    Find(crypt32, "CertFreeCertificateChain", a.chain_free, a.loaded);
    return a;
  }();
  return api;
}

// CryptoAPI takes the certificate and message encodings combined in one value, so this constant
// serves the message, certificate and store calls alike.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The system's reason for error `code`, as "0x80096010 (text)".
std::string Reason(DWORD code) {
  // Wine has no texts for these.
  if (code == static_cast<DWORD>(NTE_BAD_SIGNATURE))
    return "the signature does not match the certificate's key";
  if (code == static_cast<DWORD>(CRYPT_E_HASH_VALUE)) return "a digest does not match";
  char hex[16];
  // Ten characters and the terminator: 11 of the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text and stores its address through the
  // pointer argument, hence the cast of `&text` and the LocalFree below. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as no arguments are passed. A result of 0 means there is no
  // text, and the number stands alone.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = hex;
  if (n && text) {
    // The filter drops the line break that ends a system message, and the loop after it the final
    // full stop. On an English system code 5 becomes "0x00000005 (Access is denied)".
    std::string said;
    for (DWORD i = 0; i < n; ++i)  // the system's texts for these errors are ASCII
      if (text[i] >= 0x20 && text[i] < 0x7F) said += static_cast<char>(text[i]);
    while (!said.empty() && (said.back() == ' ' || said.back() == '.')) said.pop_back();
    if (!said.empty()) out += " (" + said + ")";
  }
  if (text) ::LocalFree(text);
  return out;
}

// The chain's first problem, in words.
std::string ChainProblem(DWORD status) {
  // The status is a set of bits and several may be on, so the order of the table decides which one
  // is named. With 0x21, an untrusted root (0x20) and an expired certificate (0x01), the root is
  // reported.
  static constexpr std::pair<DWORD, const char*> kProblems[] = {
      {CERT_TRUST_IS_UNTRUSTED_ROOT, "its root certificate is not trusted"},
      {CERT_TRUST_IS_PARTIAL_CHAIN, "no chain to a root certificate was found"},
      {CERT_TRUST_IS_NOT_TIME_VALID, "a certificate of the chain has expired or is not yet valid"},
      {CERT_TRUST_IS_REVOKED, "a certificate of the chain is revoked"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a certificate's signature does not verify"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "a certificate is not valid for this use"},
  };
  for (const auto& [bit, text] : kProblems)
    if (status & bit) return text;
  // Reached when none of the bits in the table is set. The text takes 32 characters and the
  // terminator, which fits.
  char hex[48];
  std::snprintf(hex, sizeof hex, "the chain's status is 0x%08lX",
                static_cast<unsigned long>(status));
  return hex;
}

}  // namespace

// Hashes the parts in order as one stream, so where they are divided does not change the digest.
// An algorithm outside the table, a missing system function and a failed call all give nullopt.
std::optional<std::vector<std::uint8_t>> Digest(
    const std::string& algorithm, const std::vector<std::span<const std::uint8_t>>& parts) {
  static constexpr std::pair<const char*, const wchar_t*> kAlgorithms[] = {
      {"1.3.14.3.2.26", BCRYPT_SHA1_ALGORITHM},
      {"2.16.840.1.101.3.4.2.1", BCRYPT_SHA256_ALGORITHM},
      {"2.16.840.1.101.3.4.2.2", BCRYPT_SHA384_ALGORITHM},
      {"2.16.840.1.101.3.4.2.3", BCRYPT_SHA512_ALGORITHM},
      {"1.2.840.113549.2.5", BCRYPT_MD5_ALGORITHM},
  };
  const wchar_t* name = nullptr;
  for (const auto& [oid, bcrypt_name] : kAlgorithms)
    if (algorithm == oid) name = bcrypt_name;
  const Api& api = System();
  if (!name || !api.loaded) return std::nullopt;
  BCRYPT_ALG_HANDLE provider = nullptr;
  // An NTSTATUS below 0 is a failure; hence the comparisons with 0 here and below.
  if (api.open(&provider, name, nullptr, 0) < 0) return std::nullopt;
  DWORD length = 0;
  ULONG got = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // From here a failure only clears `good`, which skips the remaining work but still reaches the
  // cleanup. `hash` stays null when the object could not be created.
  bool good = api.property(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                           sizeof length, &got, 0) >= 0 &&
              api.create(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  // BCryptFinishHash wants a buffer of exactly the digest's length, which the provider has just
  // given: 32 bytes for SHA-256.
  std::vector<std::uint8_t> out(good ? length : 0);
  // The span is taken by value, so shortening it below leaves the caller's list as it was.
  for (std::span<const std::uint8_t> part : parts) {
    while (good && !part.empty()) {  // BCryptHashData takes at most 4 GiB - 1 at a time
      // Pieces of at most 1 GiB: a part of 2.5 GiB goes in as 1, 1 and 0.5. The cast is there
      // because the function's parameter is not const, though it only reads the input.
      const ULONG piece = part.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(part.size());
      good = api.hash(hash, const_cast<PUCHAR>(part.data()), piece, 0) >= 0;
      part = part.subspan(piece);
    }
  }
  good = good && api.finish(hash, out.data(), static_cast<ULONG>(out.size()), 0) >= 0;
  // The hash object goes before the provider it was created from.
  if (hash) api.destroy(hash);
  api.close(provider, 0);
  if (!good) return std::nullopt;
  return out;
}

// The handles here have no owning objects, so each return releases by hand what is open by then.
// An early return added below must do the same for `msg` and, once created, `cert`.
SignatureCheck VerifySigner(const pe::AuthenticodeSignature& signature) {
  SignatureCheck check;
  const Api& api = System();
  if (!api.loaded) {
    check.problem = "this system's crypt32.dll or bcrypt.dll lacks what a check needs";
    return check;
  }
  // Message type 0 leaves it to the message to say what it contains. The TRUE passed to msg_update
  // marks this piece as the last, since the whole structure is given at once.
  HCRYPTMSG msg = api.msg_open(kEncoding, 0, 0, 0, nullptr, nullptr);
  if (!msg || !api.msg_update(msg, signature.pkcs7.data(),
                              static_cast<DWORD>(signature.pkcs7.size()), TRUE)) {
    // The reason is fetched before msg_close, which could replace the thread's last error. The
    // failures below keep the same order.
    check.problem = "its PKCS#7 structure cannot be read: " + Reason(::GetLastError());
    if (msg) api.msg_close(msg);
    return check;
  }
  PCCERT_CONTEXT cert = api.cert_create(kEncoding, signature.signer_certificate.data(),
                                        static_cast<DWORD>(signature.signer_certificate.size()));
  if (!cert) {
    check.problem = "the signer's certificate cannot be read: " + Reason(::GetLastError());
    api.msg_close(msg);
    return check;
  }
  // The signer matching the certificate's issuer and serial: its message digest over the
  // signed content, then its signature over the signed attributes with the certificate's key.
  if (!api.msg_control(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo)) {
    check.problem =
        "the signer's signature does not verify with its certificate: " + Reason(::GetLastError());
    api.cert_free(cert);
    api.msg_close(msg);
    return check;
  }
  // Set before the chain is examined: whatever the chain turns out to be, the signature has
  // verified, and trust is reported only in the chain fields.
  check.verifies = true;

  // The chain, with the signature's own certificates as the intermediates.
  HCERTSTORE certificates = api.store_open(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
  CERT_CHAIN_PARA para{};
  // The function tells the structure's version by this size. The zeros elsewhere ask for no
  // particular certificate usage.
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Success means only that a chain was built; the verdict is in its trust status. The null
  // arguments select the default engine and the present time. The extra store is optional, so a
  // null `certificates` still allows a chain from the system's own stores.
  if (api.chain_get(nullptr, cert, nullptr, certificates, &para, 0, nullptr, &chain) && chain) {
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    check.chain_trusted = status == CERT_TRUST_NO_ERROR;
    if (status != CERT_TRUST_NO_ERROR) check.chain_problem = ChainProblem(status);
    api.chain_free(chain);
  } else {
    // A chain that could not be built counts as untrusted, with the system's reason.
    check.chain_trusted = false;
    check.chain_problem = "could not be checked: " + Reason(::GetLastError());
  }
  if (certificates) api.store_close(certificates, 0);
  api.cert_free(cert);
  api.msg_close(msg);
  return check;
}

}  // namespace tools::signature_system
