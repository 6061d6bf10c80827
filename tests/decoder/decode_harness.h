#pragma once
// Runs the real decoder over an in-memory container and compares it with the reference.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decoder.h"
#include "payload/streams.h"
#include "reference_decoder.h"

namespace payload::testing {

struct Decoded {
  Outcome outcome = Outcome::kOk;
  std::string message;  // the AppError text, empty on success
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> write_sizes;
  std::size_t consumed = 0;  // payload bytes read
};

// A source that hands its bytes out only by copying them, as a file or a pipe does: the decoder
// then reads the body into a buffer of its own instead of decoding it where it lies.
class CopyingSource final : public ByteSource {
 public:
  explicit CopyingSource(std::span<const std::uint8_t> bytes) : inner_(bytes) {}
  void ReadBuffer(void* dst, std::size_t count) override { inner_.ReadBuffer(dst, count); }
  std::size_t Position() const { return inner_.Position(); }

 private:
  MemorySource inner_;
};

// How the decoder is given the container.
enum class Feed { kInPlace, kCopied };

inline Decoded RunDecoder(std::span<const std::uint8_t> container, Feed feed = Feed::kInPlace) {
  MemorySource in_place(container);
  CopyingSource copied(container);
  ByteSource& source = feed == Feed::kInPlace ? static_cast<ByteSource&>(in_place) : copied;
  VectorSink sink;
  Decoded d;
  try {
    DecodePayload(source, sink);
  } catch (const updater::AppError& e) {
    d.message = e.what();
    d.outcome = d.message == msg::kStreamReadError  ? Outcome::kReadError
                : d.message == msg::kPayloadCorrupt ? Outcome::kCorrupt
                                                    : Outcome::kOk;
    EXPECT_NE(d.outcome, Outcome::kOk) << "unexpected failure: " << d.message;
  }
  d.bytes = std::move(sink.bytes);
  d.write_sizes = std::move(sink.write_sizes);
  d.consumed = feed == Feed::kInPlace ? in_place.Position() : copied.Position();
  return d;
}

// The decoder must report what the reference reports: the same outcome, the same writes, whether
// it decodes the body where it lies or from its own copy.
inline void ExpectSameAsReference(std::span<const std::uint8_t> container) {
  const ReferenceResult want = ReferenceDecode(container);
  for (const Feed feed : {Feed::kInPlace, Feed::kCopied}) {
    SCOPED_TRACE(feed == Feed::kInPlace ? "body in place" : "body copied");
    const Decoded got = RunDecoder(container, feed);
    EXPECT_EQ(got.outcome, want.outcome);
    EXPECT_EQ(got.write_sizes, want.write_sizes);
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    // Compared as a whole and reported by first difference: printing megabytes helps no one.
    if (got.bytes != want.bytes) {
      std::size_t i = 0;
      while (got.bytes[i] == want.bytes[i]) ++i;
      ADD_FAILURE() << "first differing output byte at " << i << " of " << want.bytes.size();
    }
  }
}

}  // namespace payload::testing
