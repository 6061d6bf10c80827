// The update end to end: two payloads through the real extraction path (StagedUpdate: decoded
// at once on two threads into staged files, flushed with fsync, committed by rename) into a real
// folder, beside a floor that only writes the same decoded bytes to two files in 1 MiB pieces
// and fsyncs them, also on two threads.
//
// BM_Update times what the user waits for: from the start of the update until both targets are
// new and on the disk, when the program tells the user so (StageAll and Commit). The commit's
// cleanup, which removes the old files' backups and the record behind that message, runs
// untimed after each update; BM_Cleanup times it alone, after an untimed update.
//
// Each payload decodes to UPDATER_BENCH_MIB MiB (default 64): DAT2 generated text, OGG2 the
// cmake executable repeated (binary data), both packed with the packer's fast mode. The folder
// is made under UPDATER_BENCH_DIR (default: the build folder), which must be on a real disk:
// fsync on a tmpfs does nothing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "install/payload_table.h"
#include "payload/decoder.h"
#include "payload/extract.h"
#include "payload/packer.h"
#include "payload/payload_digest.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// UPDATER_BENCH_MIB, or 64 when it is not set. Anything but a whole number from 1 to 2047 (a
// payload decodes to less than 2 GiB) ends the run with a message instead of measuring nothing.
std::size_t DecodedSize() {
  const char* mib = std::getenv("UPDATER_BENCH_MIB");
  if (!mib) return std::size_t{64} << 20;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(mib, &end, 10);
  if (end == mib || *end != '\0' || errno != 0 || n < 1 || n > 2047) {
    std::fprintf(stderr, "UPDATER_BENCH_MIB=%s: not a whole number of MiB from 1 to 2047\n", mib);
    std::exit(2);
  }
  return static_cast<std::size_t>(n) << 20;
}

Bytes Text(std::size_t size) {
  static const char* const kWords[] = {"the",   "of",     "and",    "to",      "in",     "game",
                                       "file",  "update", "player", "level",   "world",  "stone",
                                       "river", "castle", "night",  "morning", "people", "number"};
  std::mt19937 rng(1234);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rng() % 10 == 0 ? '\n' : ' ');
    if (rng() % 7 == 0) {
      const std::string n = std::to_string(rng() % 100000);
      out.insert(out.end(), n.begin(), n.end());
    }
  }
  out.resize(size);
  return out;
}

Bytes Binary(std::size_t size) {
  std::ifstream in("/usr/bin/cmake", std::ios::binary);
  Bytes exe(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (exe.empty()) exe = Text(1 << 20);
  Bytes out;
  out.reserve(size);
  // Each copy a little changed, so that the packer cannot simply repeat the previous one.
  for (std::uint8_t round = 0; out.size() < size; ++round) {
    for (std::size_t i = 0; i < exe.size() && out.size() < size; ++i) {
      out.push_back(static_cast<std::uint8_t>(exe[i] + (i % 4099 == 0 ? round : 0)));
    }
  }
  return out;
}

struct Payloads {
  Bytes decoded[2];
  Bytes packed[2];
  Bytes digests;  // the digest record of both, as the build embeds it
};

const Payloads& Get() {
  static const Payloads p = [] {
    Payloads r;
    const std::size_t size = DecodedSize();
    r.decoded[0] = Text(size);
    r.decoded[1] = Binary(size);
    for (int i = 0; i < 2; ++i)
      r.packed[i] = payload::PackPayload(r.decoded[i], payload::PackMode::Fast);
    const payload::DigestEntry entries[] = {
        {"DAT2", r.decoded[0].size(), payload::DigestOf(r.decoded[0])},
        {"OGG2", r.decoded[1].size(), payload::DigestOf(r.decoded[1])}};
    r.digests = payload::SerializeDigestRecord(entries);
    return r;
  }();
  return p;
}

std::string Folder() {
  const char* base = std::getenv("UPDATER_BENCH_DIR");
  const fs::path dir = fs::path(base ? base : ".") / "bench_update_folder";
  fs::create_directories(dir);
  return dir.string() + "/";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One update of both targets in `folder` on `threads` threads, up to the moment the user is told
// it is done; returns its cleanup, not yet run. The executable carries the digest record, as
// every updater does, and each payload is checked against it.
plat::CommitCleanup UpdateUntilDone(const Payloads& p, const std::string& folder,
                                    unsigned threads) {
  payload::StagedUpdate update(
      [&](const std::string& name) -> std::optional<std::span<const std::uint8_t>> {
        if (name == "DAT2") return std::span<const std::uint8_t>(p.packed[0]);
        if (name == "OGG2") return std::span<const std::uint8_t>(p.packed[1]);
        if (name == payload::kDigestResourceName) return std::span<const std::uint8_t>(p.digests);
        return std::nullopt;
      });
  std::vector<payload::StagedUpdate::Request> requests;
  for (const auto& entry : install::kPayloadTable) {
    requests.push_back({entry.resource_name, folder + entry.target_name});
  }
  update.StageAll(requests, threads);
  return update.Commit();
}

void BM_Update(benchmark::State& state) {
  const Payloads& p = Get();
  const std::string folder = Folder();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    plat::CommitCleanup cleanup = UpdateUntilDone(p, folder, threads);
    state.SetIterationTime(SecondsSince(start));
    cleanup.Run();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * DecodedSize()));
  state.counters["packed_MiB"] =
      static_cast<double>(p.packed[0].size() + p.packed[1].size()) / (1 << 20);
}

void BM_Cleanup(benchmark::State& state) {
  const Payloads& p = Get();
  const std::string folder = Folder();
  for (auto _ : state) {
    plat::CommitCleanup cleanup = UpdateUntilDone(p, folder, 2);
    const auto start = std::chrono::steady_clock::now();
    cleanup.Run();
    state.SetIterationTime(SecondsSince(start));
  }
}

// Writes `bytes` to `path` in 1 MiB pieces and fsyncs it.
void WriteAndSync(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
    const std::size_t n = std::min<std::size_t>(1 << 20, bytes.size() - at);
    if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
  }
  if (::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// With over_old 0 the files are new each time: the last time's are removed untimed before, as
// the update's old files are removed by its untimed cleanup. With over_old 1 each write
// truncates the last time's file first and so also frees its blocks (what this floor measured
// before the update's cleanup left the timed part).
void BM_WriteFloor(benchmark::State& state) {
  const Payloads& p = Get();
  const std::string folder = Folder();
  const bool over_old = state.range(0) != 0;
  for (auto _ : state) {
    if (!over_old) {
      fs::remove(folder + "floor_a");
      fs::remove(folder + "floor_b");
    }
    const auto start = std::chrono::steady_clock::now();
    const std::function<void()> jobs[] = {[&] { WriteAndSync(folder + "floor_a", p.decoded[0]); },
                                          [&] { WriteAndSync(folder + "floor_b", p.decoded[1]); }};
    plat::RunConcurrently(jobs);
    state.SetIterationTime(SecondsSince(start));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * DecodedSize()));
}

// Bytes of heap in use (small chunks and mmapped ones).
std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Counts what it is given, and the most heap in use at any write (the decoder's buffers are all
// live then).
class CountingSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void*, std::size_t count) override {
    total += count;
    peak_heap = std::max(peak_heap, HeapInUse());
  }
  std::size_t total = 0;
  std::size_t peak_heap = 0;
};

// One payload decoded in-process, nothing written: what `payloadtool unpack` of the same payload
// (saved beside as DAT2.payload and OGG2.payload) is compared with.
void BM_DecodeOnly(benchmark::State& state) {
  const Payloads& p = Get();
  const auto which = static_cast<std::size_t>(state.range(0));
  const char* names[] = {"DAT2.payload", "OGG2.payload"};
  std::ofstream(Folder() + names[which], std::ios::binary)
      .write(reinterpret_cast<const char*>(p.packed[which].data()),
             static_cast<std::streamsize>(p.packed[which].size()));
  std::size_t growth = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    payload::MemorySource source(p.packed[which]);
    CountingSink sink;
    payload::DecodePayload(source, sink);
    if (sink.total != DecodedSize()) state.SkipWithError("wrong decoded size");
    growth = std::max(growth, sink.peak_heap - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DecodedSize()));
  // The heap the decoder takes for a payload in memory, beyond what was in use before.
  state.counters["heap_growth_KiB"] = static_cast<double>(growth) / 1024;
}

}  // namespace

BENCHMARK(BM_DecodeOnly)
    ->ArgName("payload")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteFloor)
    ->ArgName("over_old")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Update)
    ->ArgName("threads")
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Cleanup)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
