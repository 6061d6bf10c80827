#pragma once
// Writes compressed bodies item by item, for tests: the flag bytes are placed and filled in
// automatically, and the builder keeps the output the items stand for (appended byte by byte,
// as the items are defined), so a fixture states what it means instead of listing hex.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace payload::testing {

class BodyBuilder {
 public:
  BodyBuilder& Literal(std::uint8_t b) {
    BeginItem(false);
    body_.push_back(b);
    expected_.push_back(b);
    return *this;
  }
  // A literal run of 9..40 bytes.
  BodyBuilder& Run(std::span<const std::uint8_t> bytes) {
    Require(bytes.size() >= 9 && bytes.size() <= 40, "run length");
    BeginItem(true);
    body_.push_back(static_cast<std::uint8_t>((bytes.size() - 9) << 2 | 3));
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    expected_.insert(expected_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Distance 1..32, length 2..4.
  BodyBuilder& Near(std::size_t dist, std::size_t len) {
    Require(dist >= 1 && dist <= 32 && len >= 2 && len <= 4, "near copy");
    BeginItem(true);
    body_.push_back(static_cast<std::uint8_t>((dist - 1) << 2 | (len - 2)));
    return Copy(dist, len);
  }
  // Distance 1..1024, length 3..18.
  BodyBuilder& Middle(std::size_t dist, std::size_t len) {
    Require(dist >= 1 && dist <= 1024 && len >= 3 && len <= 18, "middle copy");
    BeginItem(true);
    body_.push_back(static_cast<std::uint8_t>(0x80 | (dist - 1) >> 4));
    body_.push_back(static_cast<std::uint8_t>(((dist - 1) & 15) << 4 | (len - 3)));
    return Copy(dist, len);
  }
  // Distance 1..16384, length 3..255, 256, 1024 or 4096.
  BodyBuilder& Far(std::size_t dist, std::size_t len) {
    Require(dist >= 1 && dist <= 16384, "far distance");
    std::uint8_t b2;
    if (len == 256)
      b2 = 0xFD;
    else if (len == 1024)
      b2 = 0xFE;
    else if (len == 4096)
      b2 = 0xFF;
    else {
      Require(len >= 3 && len <= 255, "far length");
      b2 = static_cast<std::uint8_t>(len - 3);
    }
    BeginItem(true);
    body_.push_back(static_cast<std::uint8_t>(0xC0 | (dist - 1) >> 8));
    body_.push_back(static_cast<std::uint8_t>((dist - 1) & 0xFF));
    body_.push_back(b2);
    return Copy(dist, len);
  }
  // A coded item given by its raw bytes, possibly malformed (for corrupt fixtures). The
  // expected output does not follow it: use it last, or only where that does not matter.
  BodyBuilder& CodedRaw(std::span<const std::uint8_t> bytes) {
    BeginItem(true);
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  std::size_t items() const { return items_; }
  const std::vector<std::uint8_t>& body() const { return body_; }
  const std::vector<std::uint8_t>& expected() const { return expected_; }

 private:
  static void Require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
  }
  void BeginItem(bool coded) {
    if (items_ % 8 == 0) {
      flag_at_ = body_.size();
      body_.push_back(0);
    }
    if (coded) body_[flag_at_] |= static_cast<std::uint8_t>(0x80 >> (items_ % 8));
    ++items_;
  }
  BodyBuilder& Copy(std::size_t dist, std::size_t len) {
    Require(dist <= expected_.size(), "copy before the first byte");
    for (std::size_t i = 0; i < len; ++i) expected_.push_back(expected_[expected_.size() - dist]);
    return *this;
  }

  std::vector<std::uint8_t> body_;
  std::vector<std::uint8_t> expected_;
  std::size_t items_ = 0;
  std::size_t flag_at_ = 0;
};

// A container: the 16-byte header (N = body size unless given, U as given) and the body.
inline std::vector<std::uint8_t> MakeContainer(std::span<const std::uint8_t> body,
                                               std::uint32_t decoded_length,
                                               std::uint32_t compressed_length) {
  std::vector<std::uint8_t> c(16, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) c[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 0x3250415A);
  put(4, compressed_length);
  put(8, decoded_length);
  c.insert(c.end(), body.begin(), body.end());
  return c;
}
inline std::vector<std::uint8_t> MakeContainer(std::span<const std::uint8_t> body,
                                               std::uint32_t decoded_length) {
  return MakeContainer(body, decoded_length, static_cast<std::uint32_t>(body.size()));
}

}  // namespace payload::testing
