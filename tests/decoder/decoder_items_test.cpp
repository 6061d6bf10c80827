// The item grammar and the loop rules, on small hand-made bodies.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "body_builder.h"
#include "decode_harness.h"

namespace payload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

struct ExampleCase {
  const char* name;
  Bytes body;
  std::uint32_t decoded_length;
  Bytes expected;
};

TEST(DecoderExamples, DecodeToTheDocumentedOutput) {
  const ExampleCase cases[] = {
      {"literals and near copies",
       {0x30, 0x61, 0x62, 0x06, 0x04},
       8,
       {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
      {"literal run of nine",
       {0x80, 0x03, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39},
       9,
       {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}},
      {"middle copy",
       {0x10, 0x61, 0x62, 0x63, 0x80, 0x20},
       6,
       {0x61, 0x62, 0x63, 0x61, 0x62, 0x63}},
      {"far copy of 4096", {0x40, 0x78, 0xC0, 0x00, 0xFF}, 4097, Repeat(0x78, 4097)},
      {"far copy of 256", {0x40, 0x78, 0xC0, 0x00, 0xFD}, 257, Repeat(0x78, 257)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = RunDecoder(MakeContainer(c.body, c.decoded_length));
    EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
    EXPECT_EQ(d.bytes, c.expected);
    EXPECT_EQ(d.write_sizes, std::vector<std::size_t>{c.expected.size()});
  }
}

// One coded item after 16384 bytes of random history, then a marker literal that shows the
// item consumed exactly its own bytes.
struct ItemCase {
  const char* name;
  Bytes item;        // the coded item's bytes (a run's data bytes are appended)
  std::size_t dist;  // 0 for a literal run
  std::size_t len;   // bytes the item appends
};

TEST(DecoderItems, EveryKindAtItsBoundaries) {
  const ItemCase cases[] = {
      {"b0=03: run of 9", {0x03}, 0, 9},
      {"b0=7F: run of 40", {0x7F}, 0, 40},
      {"b0=00: near d1 l2", {0x00}, 1, 2},
      {"b0=02: near d1 l4", {0x02}, 1, 4},
      {"b0=7C: near d32 l2", {0x7C}, 32, 2},
      {"b0=7E: near d32 l4", {0x7E}, 32, 4},
      {"b0=0E: near d4 l4", {0x0E}, 4, 4},
      {"middle d1 l3", {0x80, 0x00}, 1, 3},
      {"middle d3 l18", {0x80, 0x2F}, 3, 18},
      {"middle d1024 l18", {0xBF, 0xFF}, 1024, 18},
      {"far d1 l3", {0xC0, 0x00, 0x00}, 1, 3},
      {"far b2=FC: l255", {0xC0, 0x00, 0xFC}, 1, 255},
      {"far b2=FD: l256", {0xC0, 0x04, 0xFD}, 5, 256},
      {"far b2=FE: l1024", {0xC0, 0x0F, 0xFE}, 16, 1024},
      {"far b2=FF: l4096", {0xC0, 0x06, 0xFF}, 7, 4096},
      {"far d16384 l4096", {0xFF, 0xFF, 0xFF}, 16384, 4096},
      {"far d16384 l255", {0xFF, 0xFF, 0xFC}, 16384, 255},
  };
  std::mt19937 rng(7);
  BodyBuilder history;
  for (int i = 0; i < 16384 / 32; ++i) {
    Bytes run(32);
    for (auto& b : run) b = static_cast<std::uint8_t>(rng());
    history.Run(run);
  }
  ASSERT_EQ(history.items() % 8, 0u);  // the item below starts a fresh flag byte

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = history.body();
    Bytes expected = history.expected();
    body.push_back(0x80);  // flag byte: coded item, then a literal
    body.insert(body.end(), c.item.begin(), c.item.end());
    if (c.dist == 0) {
      for (std::size_t i = 0; i < c.len; ++i) {
        body.push_back(static_cast<std::uint8_t>(0xA0 + i));
        expected.push_back(static_cast<std::uint8_t>(0xA0 + i));
      }
    } else {
      for (std::size_t i = 0; i < c.len; ++i)
        expected.push_back(expected[expected.size() - c.dist]);
    }
    body.push_back(0x5A);
    expected.push_back(0x5A);

    const Decoded d = RunDecoder(MakeContainer(body, static_cast<std::uint32_t>(expected.size())));
    EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
    EXPECT_TRUE(d.bytes == expected);
    EXPECT_EQ(d.bytes.size(), expected.size());
  }
}

TEST(DecoderLoop, NothingIsDecodedWhenUIsZeroOrCountsAsNegative) {
  const Bytes body = {0x30, 0x61, 0x62, 0x06, 0x04};
  for (std::uint32_t u : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(u);
    const Decoded d = RunDecoder(MakeContainer(body, u));
    EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_EQ(d.write_sizes, std::vector<std::size_t>{0});  // exactly one write, of 0 bytes
  }
  // N = 0 as well: the first flag byte comes from the spare bytes and nothing fails.
  const Decoded empty = RunDecoder(MakeContainer({}, 0));
  EXPECT_EQ(empty.outcome, Outcome::kOk) << empty.message;
  EXPECT_EQ(empty.write_sizes, std::vector<std::size_t>{0});
}

TEST(DecoderLoop, AnItemCrossingUIsCompletedInFull) {
  // U = 2 ends inside the far copy; all 4097 bytes are written.
  const Decoded d = RunDecoder(MakeContainer(Bytes{0x40, 0x78, 0xC0, 0x00, 0xFF}, 2));
  EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
  EXPECT_EQ(d.bytes, Repeat(0x78, 4097));
  // U = 1 ends on the literal: the copy is not decoded.
  EXPECT_EQ(RunDecoder(MakeContainer(Bytes{0x40, 0x78, 0xC0, 0x00, 0xFF}, 1)).bytes, Bytes{0x78});
}

TEST(DecoderLoop, UEndingAmongSingleLiteralsStopsExactlyThere) {
  // 200 single literals, far from the end of the body: whatever U, exactly U bytes come out,
  // however the literals of one flag byte are grouped.
  BodyBuilder b;
  for (int i = 0; i < 200; ++i) b.Literal(static_cast<std::uint8_t>(i));
  b.Run(Bytes(40, 1)).Run(Bytes(40, 2));
  for (std::uint32_t u = 1; u <= 200; ++u) {
    SCOPED_TRACE(u);
    const Decoded d = RunDecoder(MakeContainer(b.body(), u));
    EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
    EXPECT_EQ(d.bytes, Bytes(b.expected().begin(), b.expected().begin() + u));
  }
}

TEST(DecoderLoop, FlagBytesOfAllLiteralsAndAllCodedItems) {
  BodyBuilder b;
  for (int i = 0; i < 8; ++i) b.Literal(static_cast<std::uint8_t>('a' + i));
  b.Near(8, 4).Near(1, 2).Middle(5, 10).Far(12, 250).Near(32, 3).Middle(200, 18);
  b.Run(Bytes(12, 'z')).Far(1, 1024);
  b.Literal('!');
  ASSERT_EQ(b.body()[0], 0x00);
  ASSERT_EQ(b.body()[9], 0xFF);
  const auto container = MakeContainer(b.body(), static_cast<std::uint32_t>(b.expected().size()));
  const Decoded d = RunDecoder(container);
  EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
  EXPECT_EQ(d.bytes, b.expected());
  ExpectSameAsReference(container);
}

TEST(DecoderLoop, TrailingFlagByteMayLieBehindTheBody) {
  // Sixteen items: the decoder loads a third flag byte after the last one. Whether that byte is
  // part of the body or falls behind it, the output is the same and exactly U long.
  BodyBuilder b;
  for (int i = 0; i < 8; ++i) b.Literal(static_cast<std::uint8_t>(i * 3));
  for (int i = 0; i < 8; ++i) b.Near(2, 3);
  ASSERT_EQ(b.items(), 16u);
  const auto u = static_cast<std::uint32_t>(b.expected().size());
  Bytes with_trailing = b.body();
  with_trailing.push_back(0xFF);
  for (const Bytes& body : {b.body(), with_trailing}) {
    SCOPED_TRACE(body.size());
    const Decoded d = RunDecoder(MakeContainer(body, u));
    EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
    EXPECT_EQ(d.bytes, b.expected());
  }
}

TEST(DecoderLoop, BytesAfterTheBodyAreLeftUnread) {
  Bytes container = MakeContainer(Bytes{0x30, 0x61, 0x62, 0x06, 0x04}, 8);
  const std::size_t container_size = container.size();
  container.insert(container.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  const Decoded d = RunDecoder(container);
  EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
  EXPECT_EQ(d.consumed, container_size);
  EXPECT_EQ(d.bytes.size(), 8u);
}

}  // namespace
}  // namespace payload::testing
