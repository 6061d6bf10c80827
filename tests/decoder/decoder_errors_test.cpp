// Short payloads, corrupt bodies, failing writes and memory that cannot be had.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "body_builder.h"
#include "common/app_error.h"
#include "common/messages.h"
#include "decode_harness.h"
#include "payload/decoder.h"
#include "payload/streams.h"

namespace payload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A body of about a hundred bytes with every item kind, ending on a partial flag group with a
// literal run of 40 (a body cut inside that run must not borrow bytes from behind the body).
BodyBuilder MixedBody() {
  BodyBuilder b;
  b.Literal('p').Literal('q').Near(1, 4).Near(2, 2).Run(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  b.Middle(7, 18).Far(3, 255).Far(20, 256).Literal('r').Middle(100, 3).Far(400, 4096);
  b.Run(Bytes(40, 'x')).Far(9, 1024).Near(32, 3);
  Bytes tail(40);
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<std::uint8_t>(i + 1);
  b.Run(tail);
  return b;
}

TEST(DecoderShortPayload, FailsWithReadErrorBeforeWritingAnything) {
  const BodyBuilder b = MixedBody();
  const Bytes full = MakeContainer(b.body(), static_cast<std::uint32_t>(b.expected().size()));
  // Every cut of the container, in the header or in the body.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    for (const Feed feed : {Feed::kInPlace, Feed::kCopied}) {
      SCOPED_TRACE(cut);
      const Decoded d = RunDecoder(std::span(full).first(cut), feed);
      EXPECT_EQ(d.outcome, Outcome::kReadError);
      EXPECT_EQ(d.message, msg::kStreamReadError);
      EXPECT_TRUE(d.write_sizes.empty());
    }
  }
}

TEST(DecoderTruncatedBody, EveryPrefixFailsCleanlyOrDecodesAsTheReference) {
  // The header's N shrinks with the body: the decoder sees a body that simply stops early.
  const BodyBuilder b = MixedBody();
  const auto u = static_cast<std::uint32_t>(b.expected().size());
  for (std::size_t n = 0; n <= b.body().size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes c = MakeContainer(std::span(b.body()).first(n), u);
    ExpectSameAsReference(c);
    EXPECT_EQ(RunDecoder(c).outcome, n == b.body().size() ? Outcome::kOk : Outcome::kCorrupt);
  }
}

struct CorruptCase {
  const char* name;
  Bytes body;
  std::uint32_t decoded_length;
};

BodyBuilder LiteralsBuilder(std::size_t count) {
  BodyBuilder b;
  for (std::size_t i = 0; i < count; ++i) b.Literal(static_cast<std::uint8_t>(i));
  return b;
}
Bytes Literals(std::size_t count) { return LiteralsBuilder(count).body(); }

// `count` literals, then one coded item made of the bytes `item`.
Bytes LiteralsThenCoded(std::size_t count, Bytes item) {
  return LiteralsBuilder(count).CodedRaw(item).body();
}

TEST(DecoderCorruptBody, IsRejectedWithoutTouchingMemoryOutsideTheBuffers) {
  const CorruptCase cases[] = {
      {"copy as the first item", {0x80, 0x00}, 2},
      {"near copy one byte too far", LiteralsThenCoded(8, {0x20}), 20},          // d9 after 8
      {"middle copy one byte too far", LiteralsThenCoded(8, {0x80, 0x80}), 20},  // d9 after 8
      {"far copy one byte too far", LiteralsThenCoded(16383, {0xFF, 0xFF, 0x00}), 20000},
      {"no body at all", {}, 1},
      {"flag byte without its literal", {0x00}, 1},
      {"flag byte without its coded item", {0x80}, 1},
      {"run one byte short", {0x80, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"middle copy without b1", LiteralsThenCoded(8, {0x80}), 20},
      {"far copy without b2", LiteralsThenCoded(8, {0xC0, 0x00}), 20},
      {"far copy without b1 and b2", LiteralsThenCoded(8, {0xC0}), 20},
      {"item after the trailing flag byte", Literals(8), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes container = MakeContainer(c.body, c.decoded_length);
    const Decoded d = RunDecoder(container);
    EXPECT_EQ(d.outcome, Outcome::kCorrupt);
    EXPECT_EQ(d.message, msg::kPayloadCorrupt);
    ExpectSameAsReference(container);
  }
  // The boundary the first rows stand next to: a copy reaching exactly the first byte is fine.
  const Bytes near = LiteralsBuilder(8).CodedRaw(Bytes{0x1C}).Literal(0x5A).body();  // d8 after 8
  EXPECT_EQ(RunDecoder(MakeContainer(near, 11)).outcome, Outcome::kOk);
  const Bytes far = LiteralsThenCoded(16384, {0xFF, 0xFF, 0x00});
  EXPECT_EQ(RunDecoder(MakeContainer(far, 16387)).outcome, Outcome::kOk);
}

// The same distance check where the decoder runs its fastest: a long body still ahead and far
// more output still to come, so whole flag bytes are decoded per round without input checks.
// Everything after the bad copy is well formed and ends exactly on U, so only the distance
// check can reject these payloads.
TEST(DecoderCorruptBody, IsRejectedInTheMiddleOfALongBody) {
  const Bytes run9{1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct LongCase {
    const char* name;
    BodyBuilder prefix;    // well formed; the bad copy follows it
    Bytes bad_copy;        // reaches one byte before the first decoded byte
    std::size_t copy_len;  // what the bad copy would produce
  };
  LongCase cases[] = {
      {"near copy after literals in one flag byte", LiteralsBuilder(5), {0x14}, 2},          // d6
      {"middle copy after a whole literal flag byte", LiteralsBuilder(8), {0x80, 0x80}, 3},  // d9
      {"far copy in an all-coded flag byte",
       BodyBuilder().Run(run9).Run(run9).Run(run9),
       {0xC0, 0x1B, 0x00},
       3},  // d28 after 27
      {"far copy after a long copy",
       BodyBuilder().Literal(7).Far(1, 4096),
       {0xD0, 0x01, 0x00},
       3},  // d4098 after 4097
      // One byte short of the farthest distance decoded, after which copies need no check.
      {"farthest copy one byte before the history holds it",
       BodyBuilder()
           .Literal(7)
           .Far(1, 4096)
           .Far(1, 4096)
           .Far(1, 4096)
           .Far(1, 1024)
           .Far(1, 1024)
           .Far(1, 1024)
           .Far(1, 256)
           .Far(1, 255)
           .Far(1, 255)
           .Far(1, 256),
       {0xFF, 0xFF, 0x00},
       3},  // d16384 after 16383
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = c.prefix.expected().size();
    c.prefix.CodedRaw(c.bad_copy);
    for (int i = 0; i < 10; ++i) c.prefix.Far(1, 4096);
    for (int i = 0; i < 400; ++i) c.prefix.Literal(static_cast<std::uint8_t>(i));
    const std::size_t after = c.prefix.expected().size() - before;  // the filler's output
    const auto u = static_cast<std::uint32_t>(before + c.copy_len + after);
    const Bytes container = MakeContainer(c.prefix.body(), u);
    const Decoded d = RunDecoder(container);
    EXPECT_EQ(d.outcome, Outcome::kCorrupt);
    EXPECT_EQ(d.message, msg::kPayloadCorrupt);
    ExpectSameAsReference(container);
  }
}

// A long body is decoded where it lies until its last bytes, which the decoder goes on reading
// from a copy with spare bytes behind it. Cutting the body anywhere near its end moves that
// hand-over across every kind of item and the trailing flag byte.
TEST(DecoderTruncatedBody, LongBodyCutNearItsEndFailsCleanlyOrDecodesAsTheReference) {
  // Every item kind in turn, with random bytes and distances: about 4000 body bytes.
  std::mt19937 rng(77);
  auto random_byte = [&] { return static_cast<std::uint8_t>(rng()); };
  BodyBuilder b;
  b.Run(Bytes(40, 'a'));
  for (int i = 0; b.body().size() < 4000; ++i) {
    const auto produced = static_cast<std::uint32_t>(b.expected().size());
    switch (i % 5) {
      case 0:
      case 1:
        b.Literal(random_byte());
        break;
      case 2: {
        Bytes run(9 + rng() % 32);
        for (auto& x : run) x = random_byte();
        b.Run(run);
        break;
      }
      case 3:
        b.Near(1 + rng() % 32, 2 + rng() % 3);
        break;
      case 4:
        if (i % 2 == 0) {
          b.Middle(1 + rng() % std::min(1024u, produced), 3 + rng() % 16);
        } else {
          b.Far(1 + rng() % std::min(16384u, produced), 3 + rng() % 253);
        }
        break;
    }
  }
  const Bytes& body = b.body();
  const auto u = static_cast<std::uint32_t>(b.expected().size());
  for (std::size_t cut = 0; cut <= 1200; ++cut) {
    SCOPED_TRACE(cut);
    ExpectSameAsReference(MakeContainer(std::span(body).first(body.size() - cut), u));
  }
}

// A sink whose n-th write (counted from 0) fails as a full disk would.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  void WriteBuffer(const void*, std::size_t) override {
    if (writes_++ == fail_at_)
      throw updater::AppError(updater::ErrorKind::kStreamWrite, msg::kStreamWriteError);
  }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST(DecoderWriteError, PropagatesUnchangedFromFlushAndFinalWrite) {
  // 2 MiB + 4097 bytes: one flush, then the final write.
  BodyBuilder b;
  b.Literal(1);
  while (b.expected().size() < 0x200000 + 1) b.Far(1, 4096);
  const Bytes c = MakeContainer(b.body(), static_cast<std::uint32_t>(b.expected().size()));
  for (int fail_at : {0, 1}) {
    SCOPED_TRACE(fail_at);
    MemorySource source(c);
    FailingSink sink(fail_at);
    try {
      DecodePayload(source, sink);
      ADD_FAILURE() << "no failure";
    } catch (const updater::AppError& e) {
      EXPECT_STREQ(e.what(), msg::kStreamWriteError);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define UPDATER_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPDATER_UNDER_ASAN 1
#endif
#endif

#ifndef UPDATER_UNDER_ASAN
// Runs in the death-test child: limits the address space to 1 GiB, so that an input buffer for N
// near 4 GiB cannot be had, and exits 0 when the decoder says so before it reads any body. (A
// source that lends its bytes needs no input buffer: it is found short instead.)
[[noreturn]] void DecodeHugeHeaderWithLimitedMemory() {
  const Bytes header = MakeContainer({}, 100, 0xFFFFFF00u);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
  CopyingSource source(header);
  VectorSink sink;
  try {
    DecodePayload(source, sink);
  } catch (const updater::AppError& e) {
    std::exit(std::string(e.what()) == msg::kOutOfMemory && sink.write_sizes.empty() ? 0 : 1);
  }
  std::exit(2);
}
#endif

TEST(DecoderMemoryDeathTest, AnUnobtainableInputBufferIsOutOfMemory) {
#ifdef UPDATER_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#else
  EXPECT_EXIT(DecodeHugeHeaderWithLimitedMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace payload::testing
