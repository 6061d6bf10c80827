// Packer speed and packed size, Optimal against Fast, on one thread and on two, on the two sample
// payload sources, a generated text of about 1 MB, and two 8 MiB corpora of eight blocks each
// (generated text; the cmake executable). Counters:
//   packed          container bytes
//   ratio           packed size / input size
//   vs_unsplit_pct  how much larger the container is than the same mode's parse of the whole
//                   input as a single block, in percent: what cutting the input into blocks
//                   (which lets threads share the work) costs
//   cpu_MBps        input MB per second of CPU time of the whole process (every thread)
//   cores_MBps      input MB / the CPU time of the busier thread (the calling one, which also
//                   writes the items, or the other): the rate if each thread had a core of its
//                   own, which on a shared machine the wall time (bytes_per_second) does not show
// Wall time and CPU times are per iteration, summed over the iterations.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "payload/packer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sentences over a few hundred words with a skewed distribution, until there are `size` bytes
// or a few more: TextCorpus(1000000) is the 1 MB corpus of earlier figures.
Bytes TextCorpus(std::size_t size) {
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
  while (out.size() < size) {
    std::string sentence;
    const int n = 5 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i)
      sentence += words[pick(rng) % words.size()] + (i + 1 < n ? " " : ".\n");
    out.insert(out.end(), sentence.begin(), sentence.end());
  }
  return out;
}

// The first 8 MiB of the cmake executable (installed by scripts/setup.sh); empty if absent.
Bytes BinaryCorpus() {
  Bytes b = ReadFile("/usr/bin/cmake");
  constexpr std::size_t kSize = 8 << 20;
  if (b.size() < kSize) return {};
  b.resize(kSize);
  return b;
}

// The sample sources live in the source tree beside this folder.
std::string SampleSource(const char* name) {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("bench/")) + "resources/payload-sources/" + name;
}

constexpr std::array<const char*, 5> kInputs = {"dat2", "ogg2", "text1M", "text8M", "binary8M"};

const Bytes& Input(int which) {
  static const std::array<Bytes, 5> inputs = [] {
    Bytes text8 = TextCorpus(8 << 20);
    text8.resize(8 << 20);
    return std::array<Bytes, 5>{ReadFile(SampleSource("zk_data2.zvk").c_str()),
                                ReadFile(SampleSource("zk_ogg2.zvk").c_str()), TextCorpus(1000000),
                                std::move(text8), BinaryCorpus()};
  }();
  return inputs[which];
}

// The container size of the input parsed as one block on one thread, per input and mode.
std::size_t UnsplitSize(int which, payload::PackMode mode) {
  static std::map<std::pair<int, payload::PackMode>, std::size_t> sizes;
  auto [it, fresh] = sizes.try_emplace({which, mode}, 0);
  if (fresh) {
    const Bytes& in = Input(which);
    it->second =
        payload::PackPayload(
            in, {.mode = mode, .threads = 1, .block_size = std::max<std::size_t>(in.size(), 1)})
            .size();
  }
  return it->second;
}

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Arguments: input, mode (0 optimal, 1 fast), threads.
void BM_Pack(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Bytes& in = Input(which);
  if (in.empty()) {
    state.SkipWithError("input not found");
    return;
  }
  const auto mode = state.range(1) == 0 ? payload::PackMode::Optimal : payload::PackMode::Fast;
  const auto threads = static_cast<unsigned>(state.range(2));
  const std::size_t unsplit = UnsplitSize(which, mode);
  std::size_t packed = 0;
  double process_cpu = 0;
  double calling_thread_cpu = 0;
  for (auto _ : state) {
    const double process_start = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_start = Seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto out = payload::PackPayload(in, {.mode = mode, .threads = threads});
    calling_thread_cpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
    process_cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
    packed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  const double megabytes = static_cast<double>(state.iterations() * in.size()) / 1e6;
  state.counters["cpu_MBps"] = megabytes / process_cpu;
  state.counters["cores_MBps"] =
      megabytes / std::max(calling_thread_cpu, process_cpu - calling_thread_cpu);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["packed"] = static_cast<double>(packed);
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
  state.counters["vs_unsplit_pct"] = 100.0 *
                                     (static_cast<double>(packed) - static_cast<double>(unsplit)) /
                                     static_cast<double>(unsplit);
  state.SetLabel(std::string(kInputs[which]) + (state.range(1) == 0 ? "/optimal/" : "/fast/") +
                 std::to_string(threads) + "t");
}

BENCHMARK(BM_Pack)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
