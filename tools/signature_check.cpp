#include "tools/signature_check.h"

#include <algorithm>

namespace tools {

SignatureCheck CheckSignature(std::span<const std::uint8_t> file, const pe::PeImage& image,
                              const pe::AuthenticodeSignature& signature) {
  const std::optional<std::vector<std::uint8_t>> digest =
      signature_system::Digest(signature.digest_algorithm, pe::AuthenticodeDigestedParts(file, image));
  SignatureCheck check;
  if (!digest) {
    check.problem = "its file digest is of an algorithm this tool does not know (" +
                    signature.digest_algorithm + ")";
    return check;
  }
  if (!std::equal(digest->begin(), digest->end(), signature.file_digest.begin(),
                  signature.file_digest.end())) {
    check.problem = "the file's digest differs from the one that was signed (the file was "
                    "changed after signing)";
    return check;
  }
  return signature_system::VerifySigner(signature);
}

}  // namespace tools
