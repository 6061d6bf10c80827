// The decoder against the byte-by-byte reference on seeded random streams: well-formed ones,
// ones whose U ends inside an item, long ones that flush, and damaged ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "body_builder.h"
#include "decode_harness.h"
#include "random_streams.h"

namespace payload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMiB = 0x100000;

TEST(DecoderRandom, WellFormedStreamsMatchTheReference) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(i);
    const std::size_t target = i % 10 == 0 ? rng() % 70000 : rng() % 3000;
    const BodyBuilder b = RandomBody(rng, target);
    const auto u = static_cast<std::uint32_t>(b.expected().size());
    const Bytes c = MakeContainer(b.body(), u);
    const Decoded d = RunDecoder(c);
    ASSERT_EQ(d.outcome, Outcome::kOk) << d.message;
    ASSERT_TRUE(d.bytes == b.expected());
    ExpectSameAsReference(c);
    // U that ends earlier, inside or between items.
    if (u > 0)
      ExpectSameAsReference(MakeContainer(b.body(), static_cast<std::uint32_t>(rng() % u)));
  }
}

TEST(DecoderRandom, LongOutputsFlushInMebibytePiecesAndMatchTheReference) {
  // Output beyond 2 MiB: copies right behind each flush reach back across the moved history.
  std::mt19937 rng(99);
  for (std::size_t target : {2 * kMiB, 2 * kMiB + 4096, 3 * kMiB + 12345, 6 * kMiB + 7}) {
    SCOPED_TRACE(target);
    const BodyBuilder b = RandomBody(rng, target);
    const Bytes c = MakeContainer(b.body(), static_cast<std::uint32_t>(b.expected().size()));
    const Decoded d = RunDecoder(c);
    ASSERT_EQ(d.outcome, Outcome::kOk) << d.message;
    ASSERT_TRUE(d.bytes == b.expected());
    ASSERT_GE(d.write_sizes.size(), 2u);
    for (std::size_t k = 0; k + 1 < d.write_sizes.size(); ++k) EXPECT_EQ(d.write_sizes[k], kMiB);
    EXPECT_LT(d.write_sizes.back(), 2 * kMiB);
    ExpectSameAsReference(c);
  }
}

TEST(DecoderFlush, StartsWhenExactlyTwoMebibytesAreBuffered) {
  // `history` bytes of random runs, then 511 far copies of 4096 bytes: 2 MiB - 1 or exactly
  // 2 MiB at the last item, which is also where U ends.
  struct Case {
    std::size_t history;
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {{4095, {2 * kMiB - 1}}, {4096, {kMiB, kMiB}}};
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    BodyBuilder b;
    for (std::size_t left = c.history; left > 0;) {
      Bytes run(std::min<std::size_t>(left, 32));
      for (auto& x : run) x = static_cast<std::uint8_t>(rng());
      b.Run(run);
      left -= run.size();
    }
    for (int i = 0; i < 511; ++i) b.Far(c.history, 4096);
    ASSERT_EQ(b.expected().size(), c.history + 511 * 4096);
    const Bytes container =
        MakeContainer(b.body(), static_cast<std::uint32_t>(b.expected().size()));
    const Decoded d = RunDecoder(container);
    EXPECT_EQ(d.outcome, Outcome::kOk) << d.message;
    EXPECT_EQ(d.write_sizes, c.writes);
    EXPECT_TRUE(d.bytes == b.expected());
    ExpectSameAsReference(container);
  }
}

TEST(DecoderFlush, OutputsEndingAroundTheThreeMebibyteBufferMatchTheReference) {
  // The output buffer is a ring of 3 MiB: an item crossing its end, the copies right behind it
  // that reach back across it, and a final write whose bytes lie on both sides of it. One body
  // of random runs up to 10 bytes before the end, then copies of the farthest distance, then
  // random runs again, is cut by U at points around the first and the second lap.
  std::mt19937 rng(3);
  BodyBuilder b;
  auto random_runs = [&](std::size_t until) {
    while (b.expected().size() < until) {
      Bytes run(std::clamp<std::size_t>(until - b.expected().size(), 9, 40));
      for (auto& x : run) x = static_cast<std::uint8_t>(rng());
      b.Run(run);
    }
  };
  random_runs(3 * kMiB - 10);
  b.Far(16384, 12);  // 2 bytes past the end: the next copy reads the oldest history there is
  for (int i = 0; i < 300; ++i) b.Far(16384, 255);
  random_runs(6 * kMiB + 2 * kMiB / 3);
  for (std::size_t u : {3 * kMiB - 1, 3 * kMiB, 3 * kMiB + 1, 3 * kMiB + 70000, 4 * kMiB - 1,
                        4 * kMiB, 6 * kMiB + 5, 6 * kMiB + kMiB / 2}) {
    SCOPED_TRACE(u);
    ASSERT_LE(u, b.expected().size());
    ExpectSameAsReference(MakeContainer(b.body(), static_cast<std::uint32_t>(u)));
  }
}

TEST(DecoderRandom, DamagedStreamsFailOrDecodeExactlyAsTheReference) {
  std::mt19937 rng(4242);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    const BodyBuilder b = RandomBody(rng, pick(4000) + 1);
    Bytes body = b.body();
    switch (i % 3) {
      case 0:  // flipped bytes
        for (int k = 0; k < 1 + i % 4; ++k) body[pick(body.size())] ^= 1 + pick(255);
        break;
      case 1:  // cut short
        body.resize(pick(body.size()));
        break;
      case 2:  // random bytes after a valid start
        for (std::size_t k = pick(body.size()); k < body.size(); ++k) body[k] = rng() & 0xFF;
        break;
    }
    ExpectSameAsReference(MakeContainer(body, static_cast<std::uint32_t>(b.expected().size())));
  }
  // Damage after several flushes: the pieces already written are the reference's.
  const BodyBuilder big = RandomBody(rng, 5 * kMiB);
  Bytes body = big.body();
  body.resize(body.size() - 100);
  ExpectSameAsReference(MakeContainer(body, static_cast<std::uint32_t>(big.expected().size())));
}

}  // namespace
}  // namespace payload::testing
