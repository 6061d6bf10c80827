/*
 * Decides whether an executable's signature holds in three steps, each reached only when the one
 * before passed. The file is hashed and compared with the signature's file digest, then the signed
 * content with the digest the signer signed, and last VerifySigner checks the signature itself and
 * the certificate's chain. A failure in the first two returns at once with `problem` set,
 * `verifies` still false and `chain_trusted` empty.
 */
#include "tools/signature_check.h"

#include <algorithm>

namespace tools {

SignatureCheck CheckSignature(std::span<const std::uint8_t> file, const pe::PeImage& image,
                              const pe::AuthenticodeSignature& signature) {
  const std::optional<std::vector<std::uint8_t>> digest = signature_system::Digest(
      signature.digest_algorithm, pe::AuthenticodeDigestedParts(file, image));
  SignatureCheck check;
  if (!digest) {
    check.problem = "its file digest is of an algorithm this tool does not know (" +
                    signature.digest_algorithm + ")";
    return check;
  }
  // The four-iterator form compares lengths too, so a digest of another length is a mismatch and
  // not a read past the end.
  if (!std::equal(digest->begin(), digest->end(), signature.file_digest.begin(),
                  signature.file_digest.end())) {
    check.problem =
        "the file's digest differs from the one that was signed (the file was "
        "changed after signing)";
    return check;
  }
  // The signed content's digest is checked here rather than left to the system: Wine's
  // CryptMsgControl verifies the signature over the signed attributes without it.
  const std::vector<std::span<const std::uint8_t>> content = {signature.signed_content};
  const std::optional<std::vector<std::uint8_t>> content_digest =
      signature_system::Digest(signature.content_digest_algorithm, content);
  if (!signature.content_digest || !content_digest ||
      !std::equal(content_digest->begin(), content_digest->end(), signature.content_digest->begin(),
                  signature.content_digest->end())) {
    check.problem = !signature.content_digest ? "the signer signed no digest of the signed content"
                    : !content_digest
                        ? "the signer's digest is of an algorithm this tool does not know (" +
                              signature.content_digest_algorithm + ")"
                        : "the signed content differs from the digest the signer signed";
    return check;
  }
  return signature_system::VerifySigner(signature);
}

}  // namespace tools
