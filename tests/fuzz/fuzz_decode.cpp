// Decodes arbitrary bytes as a payload, and requires exactly what the byte-by-byte reference
// gives: the same outcome (success, short read or corrupt body), the same writes, the same
// bytes. With the sanitizers on, any access outside the decoder's buffers stops the run too.
//
// Both decoders, the sink and the reference's result keep their buffers from one run to the
// next: fresh 3 MiB buffers on every run would make the allocator, not the decoder, what is
// fuzzed (and slow it down twentyfold under the address sanitizer). The input is copied to a
// buffer of exactly its size, so that a read past its end is caught as well.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decoder.h"
#include "payload/streams.h"
#include "reference_decoder.h"

namespace {

using payload::testing::Outcome;

[[noreturn]] void Mismatch() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static payload::PayloadDecoder decoder;
  static payload::testing::ReferenceDecoder reference;
  static payload::VectorSink sink;
  const std::span<const std::uint8_t> input(data, size);

  const payload::testing::ReferenceResult& want = reference.Decode(input);

  // The body is decoded where it lies, in the fuzzer's own buffer of exactly `size` bytes.
  payload::MemorySource source(input);
  sink.bytes.clear();
  sink.write_sizes.clear();
  Outcome got = Outcome::kOk;
  try {
    decoder.Decode(source, sink);
  } catch (const updater::AppError& e) {
    const std::string message = e.what();
    if (message == msg::kStreamReadError) {
      got = Outcome::kReadError;
    } else if (message == msg::kPayloadCorrupt) {
      got = Outcome::kCorrupt;
    } else {
      Mismatch();
    }
  }
  if (got != want.outcome || sink.write_sizes != want.write_sizes || sink.bytes != want.bytes) {
    Mismatch();
  }
  return 0;
}
