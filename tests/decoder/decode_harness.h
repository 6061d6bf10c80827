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

inline Decoded RunDecoder(std::span<const std::uint8_t> container) {
  MemorySource source(container);
  VectorSink sink;
  Decoded d;
  try {
    DecodePayload(source, sink);
  } catch (const AppError& e) {
    d.message = e.what();
    d.outcome = d.message == msg::kStreamReadError  ? Outcome::kReadError
                : d.message == msg::kPayloadCorrupt ? Outcome::kCorrupt
                                                    : Outcome::kOk;
    EXPECT_NE(d.outcome, Outcome::kOk) << "unexpected failure: " << d.message;
  }
  d.bytes = std::move(sink.bytes);
  d.write_sizes = std::move(sink.write_sizes);
  d.consumed = source.Position();
  return d;
}

// The decoder must report what the reference reports: the same outcome, the same writes.
inline void ExpectSameAsReference(std::span<const std::uint8_t> container) {
  const ReferenceResult want = ReferenceDecode(container);
  const Decoded got = RunDecoder(container);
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

}  // namespace payload::testing
