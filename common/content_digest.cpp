/*
 * Computes XXH3-128 digests, piece by piece through a heap-held state or in one call, with equal
 * results for equal bytes.
 */
#include "common/content_digest.h"

#include <algorithm>
#include <iterator>

// Header-only: the whole of XXH3 is compiled here, with no library to link.
#define XXH_INLINE_ALL
#include "xxhash.h"

namespace updater {
namespace {

// The canonical form is big-endian, so the digest's bytes don't depend on the host's byte order.
Digest128 Canonical(XXH128_hash_t h) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, h);
  Digest128 d;
  std::copy(std::begin(c.digest), std::end(c.digest), d.begin());
  return d;
}

}  // namespace

struct ContentDigest::State {
  XXH3_state_t xxh;
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->xxh);
}

// Defined here because unique_ptr needs State complete to delete it.
ContentDigest::~ContentDigest() = default;

void ContentDigest::Update(const void* data, std::size_t count) {
  XXH3_128bits_update(&state_->xxh, data, count);
  length_ += count;
}

// Reading the digest leaves the state unchanged, so Update may continue afterwards.
Digest128 ContentDigest::Finish() const { return Canonical(XXH3_128bits_digest(&state_->xxh)); }

Digest128 DigestOf(std::span<const std::uint8_t> bytes) {
  return Canonical(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace updater
