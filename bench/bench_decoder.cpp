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
#include "payload/streams.h"
#include "tests/decoder/reference_decoder.h"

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

// Keeps what it is given in a reused buffer, as a file's page cache would, without growth.
class CheckingSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    if (count == 0) return;
    std::memcpy(last_.data(), src, std::min(count, last_.size()));
    total += count;
  }
  std::size_t total = 0;

 private:
  std::vector<std::uint8_t> last_ = std::vector<std::uint8_t>(1 << 20);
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
    benchmark::DoNotOptimize(sink.total);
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
    benchmark::DoNotOptimize(sink.total);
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
// until U bytes would be produced. Reads every flag byte and coded item's bytes, but no literal.
std::int64_t WalkItems(const std::uint8_t* body, std::int64_t u) {
  static const std::array<std::uint16_t, 256> kFar = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint16_t>(i + 3);
    t[0xFD] = 256;
    t[0xFE] = 1024;
    t[0xFF] = 4096;
    return t;
  }();
  const std::uint8_t* ip = body;
  std::int64_t produced = 0;
  std::uint32_t flags = 0x80000000u;
  while (produced < u) {
    if (flags == 0x80000000u) flags = std::uint32_t{*ip++} << 24 | 0x00800000u;
    if (static_cast<std::int32_t>(flags) >= 0) {
      ++ip;
      ++produced;
    } else {
      const std::uint32_t b0 = ip[0];
      if ((b0 & 0x83) == 0x03) {
        const std::uint32_t n = (b0 >> 2) + 9;
        ip += n + 1;
        produced += n;
      } else if ((b0 & 0x80) == 0) {
        ip += 1;
        produced += (b0 & 3) + 2;
      } else if ((b0 & 0x40) == 0) {
        produced += (ip[1] & 0x0F) + 3;
        ip += 2;
      } else {
        produced += kFar[ip[2]];
        ip += 3;
      }
    }
    flags <<= 1;
  }
  return produced + (ip - body);
}

void BM_ItemWalk(benchmark::State& state) {
  const Corpus& c = Get(static_cast<int>(state.range(0)));
  const std::uint8_t* body = c.payload.data() + 16;
  for (auto _ : state) {
    const std::int64_t r = WalkItems(body, static_cast<std::int64_t>(c.raw.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void Corpora(benchmark::internal::Benchmark* b) {
  b->ArgName("corpus")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Decoder)->Apply(Corpora);
BENCHMARK(BM_DecoderFreshBuffer)->Apply(Corpora);
BENCHMARK(BM_ItemWalk)->Apply(Corpora);
BENCHMARK(BM_Lz4)->Apply(Corpora);
BENCHMARK(BM_Reference)->Apply(Corpora);
BENCHMARK_MAIN();
