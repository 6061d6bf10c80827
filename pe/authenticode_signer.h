#pragma once
// Who signed a PE file: the subject of the certificate its Authenticode signature names as the
// signer. The signature is read, not verified (osslsigncode verify or signtool do that); this
// only tells people and scripts whose name the file carries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

}  // namespace pe
