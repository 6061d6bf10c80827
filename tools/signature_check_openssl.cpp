// The signature check with OpenSSL's libcrypto: the signer's signature by PKCS7_verify, which
// hashes the signed content, compares it with the signer's message digest and verifies the
// signature over the signed attributes; the chain afterwards, against the system's trusted
// certificates (X509_STORE_set_default_paths), with the signature's certificates as the
// intermediates.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "tools/signature_check.h"

namespace tools::signature_system {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void FreeBio(BIO* b) { BIO_free(b); }
void FreeSigners(STACK_OF(X509) * s) { sk_X509_free(s); }

// The reason OpenSSL gives for its latest error, and its queue emptied.
std::string OpenSslReason() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  const char* reason = last ? ERR_reason_error_string(last) : nullptr;
  return reason ? reason : "no reason given";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Digest(
    const std::string& algorithm, const std::vector<std::span<const std::uint8_t>>& parts) {
  const Owned<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(algorithm.c_str(), 1));
  const EVP_MD* md = oid ? EVP_get_digestbynid(OBJ_obj2nid(oid.get())) : nullptr;
  if (!md) {
    ERR_clear_error();
    return std::nullopt;
  }
  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  bool good = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (const auto& part : parts)
    good = good && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  good = good && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1;
  if (!good) {
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

SignatureCheck VerifySigner(const pe::AuthenticodeSignature& signature) {
  SignatureCheck check;
  const unsigned char* der = signature.pkcs7.data();
  const Owned<PKCS7, PKCS7_free> p7(
      d2i_PKCS7(nullptr, &der, static_cast<long>(signature.pkcs7.size())));
  if (!p7) {
    check.problem = "its PKCS#7 structure cannot be read (" + OpenSslReason() + ")";
    return check;
  }
  const Owned<BIO, FreeBio> content(BIO_new_mem_buf(
      signature.signed_content.data(), static_cast<int>(signature.signed_content.size())));
  // PKCS7_NOVERIFY: the signature only; the chain is its own finding, below.
  if (!content ||
      PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) != 1) {
    check.problem =
        "the signer's signature does not verify with its certificate (" + OpenSslReason() + ")";
    return check;
  }
  check.verifies = true;

  const Owned<STACK_OF(X509), FreeSigners> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  X509* signer =
      signers && sk_X509_num(signers.get()) > 0 ? sk_X509_value(signers.get(), 0) : nullptr;
  const Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  const Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (!signer || !store || !ctx || X509_STORE_set_default_paths(store.get()) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1) {
    check.chain_trusted = false;
    check.chain_problem = "could not be checked (" + OpenSslReason() + ")";
    return check;
  }
  check.chain_trusted = X509_verify_cert(ctx.get()) == 1;
  if (!*check.chain_trusted)
    check.chain_problem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  ERR_clear_error();
  return check;
}

}  // namespace tools::signature_system
