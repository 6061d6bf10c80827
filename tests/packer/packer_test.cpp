// The packer's containers decode to their input, and Optimal finds the smallest body.

#include "payload/packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "payload/decoder.h"
#include "payload/format.h"
#include "payload/payload_header.h"
#include "payload/streams.h"

namespace payload {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(pick(rng));
  return out;
}

// Words drawn with a skewed distribution: repeats at many distances and lengths, like text.
Bytes TextLike(std::size_t n, std::uint32_t seed) {
  static const char* kWords[] = {"the ", "update ", "archive ", "of ",    "game ",    "data ",
                                 "and ", "file ",   "table ",   "entry ", "to ",      "is ",
                                 "a ",   "folder ", "payload ", "\n",     "install ", "copy "};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.18);
  Bytes out;
  while (out.size() < n) {
    const std::string w = kWords[pick(rng) % std::size(kWords)];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

// `distance` random bytes, then `repeat` more, each equal to the byte `distance` before it (a
// repeat longer than the distance overlaps itself, as a copy does): the repeat is reachable by a
// copy only when the distance fits the format.
Bytes RepeatAt(std::size_t distance, std::size_t repeat, std::uint32_t seed) {
  Bytes out = RandomBytes(distance, seed);
  for (std::size_t i = 0; i < repeat; ++i) out.push_back(out[i]);
  return out;
}

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes a container with the updater's own decoder.
Bytes Decode(const Bytes& container) {
  MemorySource source(container);
  VectorSink sink;
  DecodePayload(source, sink);
  return sink.bytes;
}

// Checks the header fields and that the container decodes to exactly `data`.
void ExpectRoundTrip(const Bytes& data, PackMode mode) {
  const Bytes packed = PackPayload(data, mode);
  ASSERT_GE(packed.size(), kHeaderSize);
  const PayloadHeader h =
      PayloadHeader::Parse(std::span<const std::uint8_t, kHeaderSize>(packed.data(), kHeaderSize));
  EXPECT_EQ(h.signature, kSignature);
  EXPECT_EQ(h.compressed_length, packed.size() - kHeaderSize);
  EXPECT_EQ(h.decoded_length, data.size());
  EXPECT_EQ(h.reserved, 0u);
  const Bytes decoded = Decode(packed);
  ASSERT_EQ(decoded.size(), data.size());
  EXPECT_TRUE(decoded == data) << "decoded bytes differ";
}

struct Case {
  std::string name;
  Bytes data;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " (" << c.data.size() << " bytes)";
}

std::vector<Case> RoundTripCases() {
  std::vector<Case> cases = {
      {"empty", {}},
      {"one_byte", {0x41}},
      {"two_bytes", FromString("ab")},
      {"worked_example", FromString("abababab")},
      {"text_50k", TextLike(50000, 7)},
      {"random_100k", RandomBytes(100000, 8)},
      {"small_alphabet_20k", RandomBytes(20000, 9, 3)},
      {"dat2_sample", ReadFile(UPDATER_DAT2_SOURCE)},
      {"ogg2_sample", ReadFile(UPDATER_OGG2_SOURCE)},
  };
  // Incompressible lengths around the single-literal / run boundaries (9 and 40 per run).
  for (std::size_t n : {8, 9, 10, 40, 41, 48, 49, 50, 80, 81, 89}) {
    cases.push_back({"random_" + std::to_string(n), RandomBytes(n, static_cast<std::uint32_t>(n))});
  }
  // Runs of one byte around the far-copy escape lengths.
  for (std::size_t n : {2, 3, 5, 256, 257, 258, 259, 1025, 1026, 4097, 4098, 4099, 9000, 70000}) {
    cases.push_back({"run_" + std::to_string(n), Bytes(n, 0x78)});
  }
  // Repeats just inside and just outside each copy class's reach.
  for (std::size_t d : {1, 2, 32, 33, 1024, 1025, 16384, 16385}) {
    cases.push_back(
        {"repeat_at_" + std::to_string(d), RepeatAt(d, 300, static_cast<std::uint32_t>(d))});
  }
  // Longer than one packing block: parses are cut and restarted there.
  Bytes big = TextLike(1500000, 11);
  const Bytes noise = RandomBytes(700000, 12);
  big.insert(big.end(), noise.begin(), noise.end());
  big.insert(big.end(), 5000, 0);
  cases.push_back({"multi_block", std::move(big)});
  return cases;
}

class PackerRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(PackerRoundTrip, BothModesDecodeToInputAndOptimalIsNoLarger) {
  const Bytes& data = GetParam().data;
  ExpectRoundTrip(data, PackMode::Optimal);
  ExpectRoundTrip(data, PackMode::Fast);
  EXPECT_LE(PackPayload(data, PackMode::Optimal).size(), PackPayload(data, PackMode::Fast).size());
}

INSTANTIATE_TEST_SUITE_P(Inputs, PackerRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PackerSamples, SamplesExistAndCompress) {
  const Bytes dat2 = ReadFile(UPDATER_DAT2_SOURCE);
  const Bytes ogg2 = ReadFile(UPDATER_OGG2_SOURCE);
  ASSERT_EQ(dat2.size(), 56080u);
  ASSERT_EQ(ogg2.size(), 146671u);
  // The archive-like sample is meant to compress well, the audio-like one hardly at all.
  EXPECT_LT(PackPayload(dat2).size(), dat2.size() * 3 / 4);
  EXPECT_LT(PackPayload(ogg2).size(), ogg2.size() * 21 / 20);
}

// The exact optimum by brute force: every item the format has, at every distance, with the
// flag byte in front of every eighth item. Returns the least body size.
std::size_t ExactOptimum(const Bytes& data) {
  const int n = static_cast<int>(data.size());
  if (n == 0) return 0;
  constexpr std::size_t kInf = std::numeric_limits<std::size_t>::max() / 2;
  // cost[p][k]: least bytes to produce data[0, p) with k items in the current flag group.
  std::vector<std::array<std::size_t, 8>> cost(n + 1);
  for (auto& c : cost) c.fill(kInf);
  cost[0][0] = 0;
  auto copy_len = [&](int p, int d) {  // longest byte-by-byte copy from distance d at p
    int l = 0;
    while (p + l < n && data[p + l] == data[p + l - d]) ++l;
    return l;
  };
  for (int p = 0; p < n; ++p) {
    for (int k = 0; k < 8; ++k) {
      if (cost[p][k] == kInf) continue;
      const std::size_t base = cost[p][k] + (k == 0 ? 1 : 0);
      auto relax = [&](int len, std::size_t bytes) {
        if (p + len > n) return;
        auto& c = cost[p + len][(k + 1) % 8];
        c = std::min(c, base + bytes);
      };
      relax(1, 1);
      for (int l = 9; l <= 40; ++l) relax(l, 1 + l);
      for (int d = 1; d <= std::min(p, 16384); ++d) {
        const int max = copy_len(p, d);
        for (int l = 2; l <= max; ++l) {
          if (d <= 32 && l <= 4) relax(l, 1);
          if (l >= 3 && d <= 1024 && l <= 18) relax(l, 2);
          if (l >= 3 && (l <= 255 || l == 256 || l == 1024 || l == 4096)) relax(l, 3);
        }
      }
    }
  }
  return *std::min_element(cost[n].begin(), cost[n].end());
}

TEST(PackerOptimal, MatchesBruteForceOptimum) {
  std::vector<Bytes> inputs = {FromString("abababab"), FromString("abcabcabcabcXabcabc"),
                               Bytes(64, 0), RandomBytes(64, 1), FromString("aaaaaaaaab")};
  // Small alphabets give many overlapping choices between copy classes, runs and literals.
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    const int alphabet = 2 + static_cast<int>(seed % 5) * (seed % 7 == 0 ? 50 : 1);
    inputs.push_back(RandomBytes(1 + seed % 64, 100 + seed, alphabet));
  }
  // Mixtures: noise (favouring runs) followed by repeats (favouring copies).
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    Bytes b = RandomBytes(10 + seed % 30, 500 + seed);
    const Bytes tail = RandomBytes(30, 900 + seed, 2);
    b.insert(b.end(), tail.begin(), tail.end());
    inputs.push_back(b);
  }
  // Longer ones: several flag groups, copies longer than a middle copy reaches, run boundaries.
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    Bytes b = RandomBytes(20 + seed * 7, 700 + seed);
    const Bytes repeats = RandomBytes(150 + seed * 10, 800 + seed, 2 + static_cast<int>(seed % 3));
    b.insert(b.end(), repeats.begin(), repeats.end());
    b.insert(b.end(), b.begin(), b.begin() + 60);
    inputs.push_back(b);
  }
  for (const Bytes& in : inputs) {
    const std::size_t body = PackPayload(in).size() - kHeaderSize;
    ASSERT_EQ(body, ExactOptimum(in))
        << "input of " << in.size() << " bytes: " << std::string(in.begin(), in.end());
  }
}

// Progress is reported in input bytes after each block, on the calling thread: it only grows
// and ends at the input's size. Reporting it does not change the container.
TEST(PackerProgress, GrowsBlockByBlockToTheInputSize) {
  struct Case {
    const char* name;
    std::size_t size;
    PackMode mode;
    unsigned threads;
  };
  for (const Case& c :
       {Case{"empty", 0, PackMode::Optimal, 2}, Case{"small", 5000, PackMode::Optimal, 1},
        Case{"fast", 3000000, PackMode::Fast, 2},
        Case{"optimal, two blocks", 1500000, PackMode::Optimal, 2}}) {
    SCOPED_TRACE(c.name);
    const Bytes data = TextLike(c.size, 21);
    const PackOptions options{.mode = c.mode, .threads = c.threads};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    bool other_thread = false;
    const auto caller = std::this_thread::get_id();
    const Bytes packed = PackPayload(data, options, [&](std::uint64_t done, std::uint64_t total) {
      calls.emplace_back(done, total);
      other_thread |= std::this_thread::get_id() != caller;
    });
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(other_thread);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, c.size);
      EXPECT_LE(calls[i].first, calls[i].second);
      if (i > 0) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
      }
    }
    EXPECT_EQ(calls.back().first, calls.back().second);
    EXPECT_EQ(calls.size(),
              std::max<std::size_t>(1, (c.size + kPackBlockSize - 1) / kPackBlockSize));
    EXPECT_EQ(packed, PackPayload(data, c.mode));
  }
}

// Text, noise, a long run and repeats from as far back as a copy reaches: every kind of item,
// and copies that a block's end cuts.
Bytes Mixed(std::size_t n, std::uint32_t seed) {
  Bytes out = TextLike(n / 2, seed);
  const Bytes noise = RandomBytes(n / 4, seed + 1);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), n / 8, 0x78);
  // A repeat at the farthest distance (or as far as there is), appended byte by byte: a range
  // of the vector itself cannot be inserted into it.
  const std::size_t distance = std::min<std::size_t>(payload::format::kFarMaxDistance, out.size());
  for (std::size_t i = 0; i < n / 8 && distance > 0; ++i) out.push_back(out[out.size() - distance]);
  out.resize(n);
  return out;
}

// The input parsed in blocks, from one byte each to larger than the history a copy reaches:
// both modes decode to the input from every block size, and the same input and block size give
// the same container whatever the number of threads.
TEST(PackerBlocks, EveryBlockSizeDecodesToTheInputOnAnyNumberOfThreads) {
  struct Case {
    std::size_t block_size;
    std::size_t input_size;
  };
  for (const Case& c :
       {Case{1, 2000}, Case{7, 5000}, Case{100, 20000}, Case{4096, 100000}, Case{20000, 150000}}) {
    const Bytes data = Mixed(c.input_size, static_cast<std::uint32_t>(c.block_size));
    for (const PackMode mode : {PackMode::Optimal, PackMode::Fast}) {
      SCOPED_TRACE("block " + std::to_string(c.block_size) +
                   (mode == PackMode::Optimal ? ", optimal" : ", fast"));
      const Bytes one = PackPayload(data, {.mode = mode, .threads = 1, .block_size = c.block_size});
      EXPECT_TRUE(Decode(one) == data) << "decoded bytes differ";
      for (unsigned threads : {2u, 3u}) {
        EXPECT_TRUE(
            PackPayload(data, {.mode = mode, .threads = threads, .block_size = c.block_size}) ==
            one)
            << threads << " threads";
      }
    }
  }
}

// The least body the literal items alone give, the input cut into blocks as the packer cuts it:
// runs of 40, the rest of each block as one shorter run or single literals.
std::size_t LiteralCoding(std::size_t size, std::size_t block_size) {
  std::size_t bytes = 0;
  std::size_t items = 0;
  auto item = [&](std::size_t length) {
    if (items++ % 8 == 0) ++bytes;  // the flag byte in front of each eighth item
    bytes += length;
  };
  for (std::size_t start = 0; start < size; start += block_size) {
    std::size_t left = std::min(block_size, size - start);
    for (; left >= 40; left -= 40) item(41);
    if (left >= 9) {
      item(left + 1);
    } else {
      for (; left > 0; --left) item(1);
    }
  }
  return bytes;
}

// A block's parse is never larger than coding the block as literals. The body may exceed the
// literal coding by at most a byte per block after the first: a block starts in whatever flag
// group state the one before left, which moves its flag bytes by at most one.
TEST(PackerBlocks, NeverLargerThanLiteralCodingPerBlock) {
  const Bytes data = RandomBytes(60000, 31);
  for (std::size_t block_size : {std::size_t{60000}, std::size_t{1000}, std::size_t{333}}) {
    SCOPED_TRACE("block " + std::to_string(block_size));
    const std::size_t blocks = (data.size() + block_size - 1) / block_size;
    const std::size_t body =
        PackPayload(data, {.mode = PackMode::Optimal, .block_size = block_size}).size() -
        kHeaderSize;
    EXPECT_LE(body, LiteralCoding(data.size(), block_size) + blocks - 1);
  }
}

// A source that holds more than the packer is told to read, and records each read.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const Bytes& bytes) : bytes_(bytes) {}
  void ReadBuffer(void* dst, std::size_t count) override {
    ASSERT_LE(count, bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), count,
                static_cast<std::uint8_t*>(dst));
    pos_ += count;
    largest_read = std::max(largest_read, count);
  }
  std::size_t position() const { return pos_; }
  std::size_t largest_read = 0;

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

// PackBody streams: it reads exactly the input's size, a batch of blocks at a time, and hands
// the body on as it is made, so neither the whole input nor the whole body is ever held.
TEST(PackerStreaming, ReadsTheInputAndWritesTheBodyInPieces) {
  const Bytes data = Mixed(200000, 41);
  Bytes source_bytes = data;
  source_bytes.insert(source_bytes.end(), 1000, 0xAA);  // must not be read
  CountingSource source(source_bytes);
  VectorSink sink;
  constexpr std::size_t kBlock = 8192;
  const std::uint32_t n = PackBody(source, data.size(), sink,
                                   {.mode = PackMode::Optimal, .threads = 2, .block_size = kBlock});
  EXPECT_EQ(source.position(), data.size());
  EXPECT_LE(source.largest_read, 2 * kBlock);
  EXPECT_EQ(n, sink.bytes.size());
  EXPECT_GE(sink.write_sizes.size(), data.size() / kBlock / 2);
  EXPECT_LE(*std::max_element(sink.write_sizes.begin(), sink.write_sizes.end()), 2 * kBlock);
  // The same body as PackPayload's, behind its header.
  const Bytes whole = PackPayload(data, {.mode = PackMode::Optimal, .block_size = kBlock});
  EXPECT_TRUE(Bytes(whole.begin() + kHeaderSize, whole.end()) == sink.bytes);
}

TEST(PackerStreaming, RefusesTwoGibibytesBeforeReading) {
  CountingSource source(Bytes{});
  VectorSink sink;
  EXPECT_THROW(PackBody(source, std::uint64_t{1} << 31, sink), std::length_error);
  EXPECT_NO_THROW(RequirePackableSize((std::uint64_t{1} << 31) - 1));
  EXPECT_EQ(source.position(), 0u);
  EXPECT_TRUE(sink.write_sizes.empty());
}

}  // namespace
}  // namespace payload
