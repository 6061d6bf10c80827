// Packs the input in both modes; each container must decode to exactly the input, and the
// optimal body must never be larger than the greedy one. Any difference aborts.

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

std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& container) {
  payload::MemorySource source(container);
  payload::VectorSink sink;
  payload::DecodePayload(source, sink);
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
  return 0;
}
