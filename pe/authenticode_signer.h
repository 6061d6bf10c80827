#pragma once
// A PE file's Authenticode signature taken apart: the name of the signer it claims, the file
// digest it claims, and the pieces a check of the signature needs. Nothing here is verified:
// tools/signature_check.h checks the digest and the signature with the system's cryptography,
// and only a signature that passes that check names a signer to anyone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe/exe_payloads.h"

namespace pe {

// The signer's name, written as `openssl x509 -noout -subject -nameopt oneline,-esc_msb` writes
// a subject ("C = JP, O = Maker, CN = Maker Code Signing"): the relative names in the order
// of the certificate, the usual short attribute names (others as dotted numbers), UTF-8 text
// as it is, a value with a special character (, + " < > ; or a leading # or a space at either
// end) in double quotes.
// nullopt when `image` (read from `file`) has no security directory. The signer is the first
// signer of the first certificate table entry's PKCS#7 signed data, found among its
// certificates by issuer and serial number. Throws ExeFormatError when the table or the
// signature is damaged, is not PKCS#7, or does not hold the signer's certificate.
std::optional<std::string> AuthenticodeSigner(std::span<const std::uint8_t> file,
                                              const PeImage& image);

// What the signature says, every span pointing into the file.
struct AuthenticodeSignature {
  std::span<const std::uint8_t> pkcs7;  // the PKCS#7 ContentInfo, DER, as the table holds it
  // The contents (without tag and length) of the signed SpcIndirectDataContent: the bytes the
  // signer's message digest covers.
  std::span<const std::uint8_t> signed_content;
  std::string digest_algorithm;  // of the file digest, dotted ("2.16.840.1.101.3.4.2.1")
  std::span<const std::uint8_t> file_digest;  // the digest of the file the signature claims
  // The signer's digest algorithm (dotted) and the digest of `signed_content` among its signed
  // attributes (nullopt: it has none, and so signs nothing of the file).
  std::string content_digest_algorithm;
  std::optional<std::span<const std::uint8_t>> content_digest;
  std::span<const std::uint8_t> signer_certificate;  // DER
  std::string signer;  // the claimed signer's name, as AuthenticodeSigner writes it
};

// nullopt when the file has no security directory; throws ExeFormatError as AuthenticodeSigner
// does, and when the signed content is not an SpcIndirectDataContent with a file digest.
std::optional<AuthenticodeSignature> ReadAuthenticodeSignature(std::span<const std::uint8_t> file,
                                                               const PeImage& image);

// The parts of `file` its Authenticode digest covers, in file order: all of it but the
// checksum field of the optional header, the certificate table's directory entry and the
// certificate table itself (what follows the table, which no signing tool leaves, is covered,
// so that nothing can be added after a signature unseen). `file` must have a security
// directory that lies inside it (ReadAuthenticodeSignature checks that).
std::vector<std::span<const std::uint8_t>> AuthenticodeDigestedParts(
    std::span<const std::uint8_t> file, const PeImage& image);

}  // namespace pe
