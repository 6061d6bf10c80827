// The container header's byte layout and the in-memory streams' exact-read/-write contracts.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/payload_header.h"
#include "payload/streams.h"

namespace payload {
namespace {

TEST(PayloadHeader, FieldsAreLittleEndianAtTheirOffsets) {
  // Each field has its own byte pattern, so a swapped order or offset shows: 1C 8C 00 00 at offset
  // 4 reads as 0x8C1C, which is 35868. The decoded length ends in 0x80, beyond the signed 32-bit
  // range.
  const std::array<std::uint8_t, kHeaderSize> bytes = {0x5A, 0x41, 0x50, 0x32, 0x1C, 0x8C,
                                                       0x00, 0x00, 0x10, 0xDB, 0x00, 0x80,
                                                       0x01, 0x02, 0x03, 0x04};
  const PayloadHeader h = PayloadHeader::Parse(bytes);
  EXPECT_EQ(h.signature, kSignature);
  EXPECT_EQ(h.compressed_length, 35868u);
  EXPECT_EQ(h.decoded_length, 0x8000DB10u);
  EXPECT_EQ(h.reserved, 0x04030201u);
  // The round trip must also carry the reserved field through unchanged.
  EXPECT_EQ(h.Serialize(), bytes);
}

TEST(MemorySource, ReadsExactlyOrFailsWithoutConsuming) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  MemorySource s(data);
  std::array<std::uint8_t, 4> buf{};
  s.ReadBuffer(buf.data(), 3);
  // The fourth byte stays 0: a read of 3 writes nothing past its count.
  EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{1, 2, 3, 0}));
  try {
    // Two bytes remain, so asking for three must throw rather than return a part.
    s.ReadBuffer(buf.data(), 3);
    ADD_FAILURE() << "short read accepted";
  } catch (const updater::AppError& e) {
    EXPECT_STREQ(e.what(), msg::kStreamReadError);
  }
  EXPECT_EQ(s.Position(), 3u);
  s.ReadBuffer(buf.data(), 0);
  // Takes exactly what is left, which works only if the failed read consumed nothing.
  s.ReadBuffer(buf.data(), 2);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 5);
  EXPECT_EQ(s.Position(), 5u);
}

TEST(VectorSink, RecordsEveryWriteIncludingEmptyOnes) {
  VectorSink sink;
  const std::uint8_t a[] = {9, 8, 7};
  sink.WriteBuffer(a, 3);
  // Adds no bytes but still an entry of 0, so write_sizes counts calls.
  sink.WriteBuffer(a, 0);
  sink.WriteBuffer(a + 1, 2);
  EXPECT_EQ(sink.bytes, (std::vector<std::uint8_t>{9, 8, 7, 8, 7}));
  EXPECT_EQ(sink.write_sizes, (std::vector<std::size_t>{3, 0, 2}));
}

}  // namespace
}  // namespace payload
