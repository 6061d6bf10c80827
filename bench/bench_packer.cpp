// Packer speed (input MB/s) and packed size, Optimal against Fast, on the two sample payload
// sources and a generated text corpus. Counters: "packed" = container bytes, "ratio" = packed
// size / input size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "payload/packer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// About 1 MB of sentences over a few hundred words with a skewed distribution.
Bytes TextCorpus() {
  std::mt19937 rng(42);
  std::vector<std::string> words;
  const char* syllables[] = {"ka", "ri", "to", "ne", "su", "mi",
                             "ra", "ko", "an", "de", "lo", "ve"};
  for (int i = 0; i < 400; ++i) {
    std::string w;
    for (int s = 0; s < 1 + i % 4; ++s) w += syllables[rng() % std::size(syllables)];
    words.push_back(w);
  }
  std::geometric_distribution<int> pick(0.02);
  Bytes out;
  while (out.size() < 1000000) {
    std::string sentence;
    const int n = 5 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i)
      sentence += words[pick(rng) % words.size()] + (i + 1 < n ? " " : ".\n");
    out.insert(out.end(), sentence.begin(), sentence.end());
  }
  return out;
}

// The sample sources live in the source tree beside this folder.
std::string SampleSource(const char* name) {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("bench/")) + "resources/payload-sources/" + name;
}

const Bytes& Input(int which) {
  static const Bytes dat2 = ReadFile(SampleSource("zk_data2.zvk").c_str());
  static const Bytes ogg2 = ReadFile(SampleSource("zk_ogg2.zvk").c_str());
  static const Bytes text = TextCorpus();
  return which == 0 ? dat2 : which == 1 ? ogg2 : text;
}

void BM_Pack(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)));
  if (in.empty()) {
    state.SkipWithError("sample source not found");
    return;
  }
  const auto mode = state.range(1) == 0 ? payload::PackMode::Optimal : payload::PackMode::Fast;
  std::size_t packed = 0;
  for (auto _ : state) {
    const auto out = payload::PackPayload(in, mode);
    packed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["packed"] = static_cast<double>(packed);
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
  static const char* kInputs[] = {"dat2", "ogg2", "text"};
  state.SetLabel(std::string(kInputs[state.range(0)]) +
                 (state.range(1) == 0 ? "/optimal" : "/fast"));
}

BENCHMARK(BM_Pack)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
