#pragma once
// XXH3-128 over bytes given in pieces: the digest the program keeps of every file it decodes, in
// the updater's digest record and in the commit record that installs the file.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace updater {

// A digest in XXH3-128's canonical (big-endian) form.
using Digest128 = std::array<std::uint8_t, 16>;

class ContentDigest {
 public:
  ContentDigest();
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  void Update(const void* data, std::size_t count);
  std::uint64_t length() const { return length_; }
  Digest128 Finish() const;  // the digest of everything given so far

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t length_ = 0;
};

Digest128 DigestOf(std::span<const std::uint8_t> bytes);

}  // namespace updater
