// Reads arbitrary bytes as an updater executable (PE or ELF) and decodes every payload found.
// The reader must either refuse the file with ExeFormatError or return payloads that lie inside
// it; with the sanitizers on, any read outside the input stops the run as well.
// A PE file's Authenticode signer is read (seed pe32-signed.exe carries a signature).
// A PE file that the resource writer accepts is written again with its own resources, and must
// read back with exactly the same resources.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "payload/decoder.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "pe/authenticode_signer.h"
#include "pe/exe_payloads.h"
#include "pe/pe_resources_writer.h"
#include "tools/sha256.h"

namespace {

class HashSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    sha.Update({static_cast<const std::uint8_t*>(src), count});
  }
  tools::Sha256 sha;
};

bool SameResources(const std::vector<pe::PeResource>& a, const std::vector<pe::PeResource>& b) {
  if (a.size() != b.size()) return false;
  for (const pe::PeResource& r : a) {
    bool found = false;
    for (const pe::PeResource& s : b) {
      found = found || (r.type == s.type && r.name == s.name && r.language == s.language &&
                        r.codepage == s.codepage &&
                        std::equal(r.bytes.begin(), r.bytes.end(), s.bytes.begin(), s.bytes.end()));
    }
    if (!found) return false;
  }
  return true;
}

// Rewrites a PE file's resources as they are: refused, or read back the same. The signature is
// taken apart from its certificate table on the way: its parts, or a refusal.
void RewriteAndReadBack(std::span<const std::uint8_t> file) {
  pe::PeImage image;
  std::vector<std::uint8_t> out;
  try {
    image = pe::ReadPeImage(file);
    try {
      // The signature taken apart, and the parts of the file its digest covers: every span
      // inside the file.
      if (pe::ReadAuthenticodeSignature(file, image)) {
        for (const auto part : pe::AuthenticodeDigestedParts(file, image))
          if (part.data() < file.data() || part.data() + part.size() > file.data() + file.size())
            std::abort();
      }
    } catch (const pe::ExeFormatError&) {
    }
    out = pe::RewritePeResources(file, image, image.resources);
  } catch (const pe::ExeFormatError&) {
    return;
  }
  try {
    if (!SameResources(pe::ReadPeImage(out).resources, image.resources)) std::abort();
  } catch (const pe::ExeFormatError&) {
    std::abort();  // the writer made a file its own reader refuses
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  RewriteAndReadBack(file);
  pe::ExeContents exe;
  try {
    exe = pe::ReadExePayloads(file);
  } catch (const pe::ExeFormatError&) {
    return 0;
  }
  for (const pe::ExePayload& p : exe.payloads) {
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
