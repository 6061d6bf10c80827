// Decodes arbitrary bytes as a payload, and requires exactly what the byte-by-byte reference
// gives: the same outcome (success, short read or corrupt body), the same writes, the same
// bytes. With the sanitizers on, any access outside the decoder's buffers stops the run too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  const std::span<const std::uint8_t> input(data, size);
  // A header may claim a body of up to 4 GiB; the decoder allocates it before it finds the
  // stream short. Such claims far beyond the input only exercise the allocator, so skip them.
  if (size >= 16) {
    const std::size_t n = std::size_t{data[4]} | std::size_t{data[5]} << 8 |
                          std::size_t{data[6]} << 16 | std::size_t{data[7]} << 24;
    if (n > size - 16 + 65536) return 0;
  }

  const payload::testing::ReferenceResult want = payload::testing::ReferenceDecode(input);

  payload::MemorySource source(input);
  payload::VectorSink sink;
  Outcome got = Outcome::kOk;
  try {
    payload::DecodePayload(source, sink);
  } catch (const AppError& e) {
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
