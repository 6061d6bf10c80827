// Reads arbitrary bytes as an updater executable (PE or ELF) and decodes every payload found.
// The reader must either refuse the file with ExeFormatError or return payloads that lie inside
// it; with the sanitizers on, any read outside the input stops the run as well.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>

#include "payload/decoder.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "tools/exe_payloads.h"
#include "tools/sha256.h"

namespace {

class HashSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    sha.Update({static_cast<const std::uint8_t*>(src), count});
  }
  tools::Sha256 sha;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  tools::ExeContents exe;
  try {
    exe = tools::ReadExePayloads(file);
  } catch (const tools::ExeFormatError&) {
    return 0;
  }
  for (const tools::ExePayload& p : exe.payloads) {
    if (!p.bytes.empty() &&
        (p.bytes.data() < data || p.bytes.data() + p.bytes.size() > data + size ||
         p.file_offset != static_cast<std::size_t>(p.bytes.data() - data))) {
      std::abort();  // a payload outside the file, or not where it says
    }
    if (p.bytes.size() < payload::kHeaderSize) continue;
    // A header may claim up to 4 GiB of body, which the decoder allocates before it finds the
    // payload short: skip claims beyond the bytes there are.
    const std::size_t n = std::size_t{p.bytes[4]} | std::size_t{p.bytes[5]} << 8 |
                          std::size_t{p.bytes[6]} << 16 | std::size_t{p.bytes[7]} << 24;
    if (n > p.bytes.size() - payload::kHeaderSize) continue;
    payload::MemorySource source(p.bytes);
    HashSink sink;
    try {
      payload::DecodePayload(source, sink);
    } catch (const std::exception&) {
    }
    sink.sha.FinishHex();
  }
  return 0;
}
