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
#include <string>
#include <vector>

#include "payload/decoder.h"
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

// `distance` random bytes, then the first `repeat` of them again: the repeat is reachable by a
// copy only when the distance fits the format.
Bytes RepeatAt(std::size_t distance, std::size_t repeat, std::uint32_t seed) {
  Bytes out = RandomBytes(distance, seed);
  out.insert(out.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(repeat));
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

// Progress is reported in input bytes over every pass: it only grows, ends at the total, and the
// total counts the optimal mode's size check on inputs longer than one window. Reporting it does
// not change the container.
TEST(PackerProgress, GrowsToTheWholeWorkOfEveryPass) {
  struct Case {
    const char* name;
    std::size_t size;
    PackMode mode;
    std::uint64_t passes;
  };
  for (const Case& c :
       {Case{"empty", 0, PackMode::Optimal, 1}, Case{"small", 5000, PackMode::Optimal, 1},
        Case{"fast", 3000000, PackMode::Fast, 1},
        Case{"optimal, checked", 1500000, PackMode::Optimal, 2}}) {
    SCOPED_TRACE(c.name);
    const Bytes data = TextLike(c.size, 21);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const Bytes packed = PackPayload(data, c.mode, [&](std::uint64_t done, std::uint64_t total) {
      calls.emplace_back(done, total);
    });
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, c.size * c.passes);
      EXPECT_LE(calls[i].first, calls[i].second);
      if (i > 0) {
        EXPECT_GE(calls[i].first, calls[i - 1].first);
      }
    }
    EXPECT_EQ(calls.back().first, calls.back().second);
    if (c.size >= 3000000) {
      EXPECT_GE(calls.size(), 3u) << "reported only at the end";
    }
    EXPECT_EQ(packed, PackPayload(data, c.mode));
  }
}

}  // namespace
}  // namespace payload
