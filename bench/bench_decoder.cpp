// Decoder throughput (decoded bytes per second) on three corpora, beside LZ4's safe decoder on
// the same data packed with LZ4 HC, beside the byte-by-byte reference decoder of the tests, and
// beside a walk that only follows the chain of items (the format's floor: each item's size must
// be read before the next item can be found; nothing is written).
//   text    generated English-like prose (deterministic)
//   binary  the cmake executable (installed by scripts/setup.sh), or generated records if absent
//   random  incompressible bytes
// Payloads are packed with the real packer (optimal parse). Counter "ratio": compressed/input.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "payload/decoder.h"
#include "payload/packer.h"
#include "payload/payload_digest.h"
#include "payload/streams.h"
#include "tests/decoder/reference_decoder.h"
#include "tools/sha256.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCorpusSize = 4 << 20;

Bytes TextCorpus() {
  static const char* const kWords[] = {
      "the",     "of",      "and",     "to",     "in",      "a",       "is",      "that",
      "for",     "it",      "as",      "was",    "with",    "be",      "by",      "on",
      "not",     "he",      "this",    "are",    "or",      "his",     "from",    "at",
      "which",   "but",     "have",    "an",     "had",     "they",    "you",     "were",
      "their",   "one",     "all",     "we",     "can",     "her",     "has",     "there",
      "been",    "if",      "more",    "when",   "will",    "would",   "who",     "so",
      "no",      "game",    "update",  "file",   "player",  "level",   "world",   "stone",
      "river",   "castle",  "night",   "window", "morning", "journey", "number",  "people",
      "through", "between", "under",   "always", "another", "because", "should",  "without",
      "thought", "against", "himself", "little", "company", "station", "letters", "country"};
  std::mt19937 rng(1234);
  std::vector<double> weights;
  for (std::size_t i = 0; i < std::size(kWords); ++i) weights.push_back(1.0 / (i + 1));  // Zipf
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  Bytes out;
  bool capital = true;
  while (out.size() < kCorpusSize) {
    std::string w = kWords[pick(rng)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    out.insert(out.end(), w.begin(), w.end());
    const unsigned r = rng() % 100;
    const char* sep = r < 6 ? ". " : r < 12 ? ", " : r == 12 ? ".\n\n" : " ";
    capital = r < 6 || r == 12;
    out.insert(out.end(), sep, sep + std::char_traits<char>::length(sep));
  }
  out.resize(kCorpusSize);
  return out;
}

// Fixed-size records with counters, small enums, floats, zero padding and names: the shape of
// game data tables. Used when no executable is at hand.
Bytes GeneratedBinary() {
  std::mt19937 rng(99);
  Bytes out;
  for (std::uint32_t id = 0; out.size() < kCorpusSize; ++id) {
    std::uint8_t rec[48] = {};
    const float x = static_cast<float>(rng() % 1000) * 0.25f;
    const std::uint32_t kind = rng() % 6;
    std::memcpy(rec, &id, 4);
    std::memcpy(rec + 4, &kind, 4);
    std::memcpy(rec + 8, &x, 4);
    std::snprintf(reinterpret_cast<char*>(rec + 16), 24, "item_%u_%u", kind, id % 97);
    out.insert(out.end(), rec, rec + sizeof rec);
  }
  out.resize(kCorpusSize);
  return out;
}

Bytes BinaryCorpus() {
  std::ifstream in("/usr/bin/cmake", std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (b.size() < kCorpusSize) return GeneratedBinary();
  b.resize(kCorpusSize);
  return b;
}

Bytes RandomCorpus() {
  std::mt19937_64 rng(7);
  Bytes b(kCorpusSize);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

struct Corpus {
  Bytes raw;
  Bytes payload;  // our container
  Bytes lz4;      // LZ4 HC block
};

const Corpus& Get(int which) {
  static const std::array<Corpus, 3> corpora = [] {
    std::array<Corpus, 3> c;
    c[0].raw = TextCorpus();
    c[1].raw = BinaryCorpus();
    c[2].raw = RandomCorpus();
    for (auto& k : c) {
      k.payload = payload::PackPayload(k.raw);
      k.lz4.resize(LZ4_compressBound(static_cast<int>(k.raw.size())));
      const int n = LZ4_compress_HC(
          reinterpret_cast<const char*>(k.raw.data()), reinterpret_cast<char*>(k.lz4.data()),
          static_cast<int>(k.raw.size()), static_cast<int>(k.lz4.size()), 12);
      k.lz4.resize(static_cast<std::size_t>(n));
    }
    return c;
  }();
  return corpora[which];
}

// Counts what it is given and reads the first and last byte of each piece, without copying it:
// the rows compare decoders, and LZ4 and the walk hand their bytes to no sink either. (Until
// this was changed, the sink copied each piece into a reused 1 MiB buffer, as a file's page
// cache would, which added about 5 % to the decoder's time.)
class CheckingSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    if (count == 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    ends += bytes[0] + bytes[count - 1];
    total += count;
  }
  std::size_t total = 0;
  std::size_t ends = 0;
};

// The decoder with its output buffer kept between iterations (DecodePayload takes a fresh one
// each call, whose page faults would be measured too: see BM_DecoderFreshBuffer).
void BM_Decoder(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  payload::PayloadDecoder decoder;
  for (auto _ : state) {
    payload::MemorySource source(c.payload);
    CheckingSink sink;
    decoder.Decode(source, sink);
    if (sink.total != c.raw.size()) state.SkipWithError("wrong decoded size");
    benchmark::DoNotOptimize(sink.ends);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
  state.counters["ratio"] = static_cast<double>(c.payload.size()) / c.raw.size();
}

void BM_DecoderFreshBuffer(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    payload::MemorySource source(c.payload);
    CheckingSink sink;
    payload::DecodePayload(source, sink);
    if (sink.total != c.raw.size()) state.SkipWithError("wrong decoded size");
    benchmark::DoNotOptimize(sink.ends);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
  state.counters["ratio"] = static_cast<double>(c.payload.size()) / c.raw.size();
}

void BM_Reference(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto r = payload::testing::ReferenceDecode(c.payload);
    if (r.bytes.size() != c.raw.size()) state.SkipWithError("wrong decoded size");
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void BM_Lz4(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  Bytes out(c.raw.size());
  for (auto _ : state) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(c.lz4.data()),
                                      reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(c.lz4.size()), static_cast<int>(out.size()));
    if (n != static_cast<int>(c.raw.size())) state.SkipWithError("lz4 failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
  state.counters["ratio"] = static_cast<double>(c.lz4.size()) / c.raw.size();
}

// The item chain alone: from each item's first bytes its size in the body and in the output,
// until U bytes would be produced; nothing is written. A coded item's sizes are computed from
// tables and selected by kind rather than by branches, and the single literals in a row of one
// flag byte are stepped over at once (as the decoder moves them), so what is left is the chain:
// the next item's position depends on this item's bytes. `body` must have 3 readable bytes
// beyond its end.
struct WalkTables {
  std::array<std::uint8_t, 256> in_size;  // a coded item's body bytes by b0
  std::array<std::uint16_t, 256> far;     // a far copy's length by b2
};
constexpr WalkTables kWalk = [] {
  WalkTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    t.in_size[b] = static_cast<std::uint8_t>((b & 0x83) == 0x03 ? (b >> 2) + 10
                                             : (b & 0x80) == 0  ? 1
                                             : (b & 0x40) == 0  ? 2
                                                                : 3);
    t.far[b] = static_cast<std::uint16_t>(b == 0xFD   ? 256
                                          : b == 0xFE ? 1024
                                          : b == 0xFF ? 4096
                                                      : b + 3);
  }
  return t;
}();

std::int64_t WalkItems(const std::uint8_t* body, std::int64_t u) {
  const std::uint8_t* ip = body;
  std::int64_t produced = 0;
  std::uint32_t flags = 0x80000000u;  // flag bits from bit 31 down, then a marker bit
  while (produced < u) {
    if (flags == 0x80000000u) flags = std::uint32_t{*ip++} << 24 | 0x00800000u;
    if (static_cast<std::int32_t>(flags) >= 0) {
      // Single literals up to the next coded item or the end of the flag byte.
      const int k = __builtin_clz(flags);
      ip += k;
      produced += k;
      flags <<= k;
      continue;
    }
    const std::uint32_t b0 = ip[0];
    const std::uint32_t b1 = ip[1];
    const std::uint32_t b2 = ip[2];
    const std::uint32_t by_kind[4] = {(b0 & 3) + 2, (b0 & 3) + 2, (b1 & 0x0F) + 3, kWalk.far[b2]};
    produced += (b0 & 0x83) == 0x03 ? (b0 >> 2) + 9 : by_kind[b0 >> 6];
    ip += kWalk.in_size[b0];
    flags <<= 1;
  }
  return produced + (ip - body);
}

void BM_ItemWalk(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  Bytes body(c.payload.begin() + 16, c.payload.end());
  body.resize(body.size() + 4);
  for (auto _ : state) {
    const std::int64_t r = WalkItems(body.data(), static_cast<std::int64_t>(c.raw.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void Corpora(benchmark::internal::Benchmark* b) {
  b->ArgName("corpus")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

}  // namespace

// The digest the update checks (XXH3-128), over the decoded bytes in the decoder's 1 MiB
// pieces, and SHA-256 (payloadtool's) beside it.
void BM_DigestXxh3(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    payload::DecodedDigest digest;
    for (std::size_t at = 0; at < c.raw.size(); at += 1 << 20)
      digest.Update(c.raw.data() + at, std::min<std::size_t>(1 << 20, c.raw.size() - at));
    benchmark::DoNotOptimize(digest.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void BM_DigestSha256(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tools::Sha256 sha;
    for (std::size_t at = 0; at < c.raw.size(); at += 1 << 20)
      sha.Update({c.raw.data() + at, std::min<std::size_t>(1 << 20, c.raw.size() - at)});
    benchmark::DoNotOptimize(sha.FinishHex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

// The decoder with the update's check: each piece hashed as it is handed over.
void BM_DecoderWithDigest(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  payload::PayloadDecoder decoder;
  class DigestingSink final : public payload::ByteSink {
   public:
    void WriteBuffer(const void* src, std::size_t count) override { digest.Update(src, count); }
    payload::DecodedDigest digest;
  };
  for (auto _ : state) {
    payload::MemorySource source(c.payload);
    DigestingSink sink;
    decoder.Decode(source, sink);
    if (sink.digest.length() != c.raw.size()) state.SkipWithError("wrong decoded size");
    benchmark::DoNotOptimize(sink.digest.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

BENCHMARK(BM_Decoder)->Apply(Corpora);
BENCHMARK(BM_DecoderWithDigest)->Apply(Corpora);
BENCHMARK(BM_DigestXxh3)->Apply(Corpora);
BENCHMARK(BM_DigestSha256)->Apply(Corpora);
BENCHMARK(BM_DecoderFreshBuffer)->Apply(Corpora);
BENCHMARK(BM_ItemWalk)->Apply(Corpora);
BENCHMARK(BM_Lz4)->Apply(Corpora);
BENCHMARK(BM_Reference)->Apply(Corpora);
BENCHMARK_MAIN();
