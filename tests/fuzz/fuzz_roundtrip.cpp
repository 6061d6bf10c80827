// Packs the input in both modes; each container must decode to exactly the input, and the
// optimal body must never be larger than the greedy one. Then packs it again in blocks of a
// size the first byte chooses, on one thread and on two: the container must decode to the
// input and be the same from both. Any difference aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "payload/decoder.h"
#include "payload/packer.h"
#include "payload/streams.h"

namespace {

// One decoder for every run: a fresh 3 MiB output buffer per decode, four decodes a run, made
// the allocator and the sanitizer's bookkeeping of that buffer most of what was fuzzed.
std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& container) {
  static payload::PayloadDecoder decoder;
  payload::MemorySource source(container);
  payload::VectorSink sink;
  decoder.Decode(source, sink);
  return sink.bytes;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_roundtrip: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto optimal = payload::PackPayload(input, payload::PackMode::Optimal);
  const auto fast = payload::PackPayload(input, payload::PackMode::Fast);
  const auto from_optimal = Decode(optimal);
  const auto from_fast = Decode(fast);
  Check(from_optimal.size() == size &&
            (size == 0 || std::memcmp(from_optimal.data(), data, size) == 0),
        "optimal container does not decode to the input");
  Check(from_fast.size() == size && (size == 0 || std::memcmp(from_fast.data(), data, size) == 0),
        "fast container does not decode to the input");
  Check(optimal.size() <= fast.size(), "optimal container is larger than the fast one");

  if (size == 0) return 0;
  // Blocks of 2 KiB to 66 KiB: a 64 KiB input crosses up to 32 block ends, each with a history.
  const std::size_t block_size = 2048 + std::size_t{data[0]} * 256;
  const auto mode = (data[0] & 1) != 0 ? payload::PackMode::Fast : payload::PackMode::Optimal;
  const auto one =
      payload::PackPayload(input, {.mode = mode, .threads = 1, .block_size = block_size});
  const auto two =
      payload::PackPayload(input, {.mode = mode, .threads = 2, .block_size = block_size});
  const auto from_blocks = Decode(one);
  Check(from_blocks.size() == size && std::memcmp(from_blocks.data(), data, size) == 0,
        "container packed in blocks does not decode to the input");
  Check(one == two, "two threads give another container than one");
  return 0;
}
