#pragma once
// The digests of the decoded payloads, and the record an updater carries them in.
//
// The build decodes every payload it embeds and writes, beside the payloads, one more raw-data
// resource named kDigestResourceName: for each payload, its name, the length of its decoded
// bytes and their XXH3-128 digest. The update hashes the bytes as it decodes them and installs
// nothing that differs. Layout (all integers little-endian; docs/payload-format.md):
//
//   offset 0   4 bytes   magic "ZDG1" (5A 44 47 31), which also carries the version
//   offset 4   4 bytes   entry count C
//   offset 8   C entries of 40 bytes each:
//                16 bytes  resource name, ASCII, 1..15 characters, the rest NUL
//                 8 bytes  decoded length
//                16 bytes  XXH3-128 digest of the decoded bytes, canonical (big-endian) form
//
// A record is sound only when it is exactly 8 + 40 * C bytes long, every name is well formed
// and no name appears twice.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/content_digest.h"

namespace payload {

inline constexpr const char* kDigestResourceName = "DIGESTS";
inline constexpr std::array<std::uint8_t, 4> kDigestMagic = {'Z', 'D', 'G', '1'};
inline constexpr std::size_t kDigestNameSize = 16;
inline constexpr std::size_t kDigestEntrySize = kDigestNameSize + 8 + 16;
inline constexpr std::size_t kDigestRecordHeaderSize = 8;

using Digest = updater::Digest128;

std::string DigestHex(const Digest& d);

// XXH3-128 over bytes given in pieces, and over a whole span.
using DecodedDigest = updater::ContentDigest;
using updater::DigestOf;

struct DigestEntry {
  std::string name;
  std::uint64_t decoded_length = 0;
  Digest digest{};
};

// The entries of a digest record, in order; nullopt when the record is not sound (above).
std::optional<std::vector<DigestEntry>> ParseDigestRecord(std::span<const std::uint8_t> record);

// The record of `entries`. Every name must be 1..15 ASCII characters other than NUL, each once;
// throws std::invalid_argument otherwise.
std::vector<std::uint8_t> SerializeDigestRecord(std::span<const DigestEntry> entries);

}  // namespace payload
