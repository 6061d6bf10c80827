// Reads arbitrary bytes as an updater executable (PE or ELF) and decodes every container found
// (once each, however many leaves name it).
// The reader must either refuse the file with ExeFormatError or return payloads that lie inside
// it; with the sanitizers on, any read outside the input stops the run as well.
// A PE file's Authenticode signer is read (seed pe32-signed.exe carries a signature).
// The hostile-* seeds (make_hostile_exe_seeds.sh) are the shapes the reader refuses or reads
// once: one long name named by every entry, one data entry named by every leaf, one long
// symbol name, a resource section inside the headers, more entries counted than fit.
// A PE file that the resource writer accepts is written again with its own resources, and must
// read back with exactly the same resources.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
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

// A resource's identity and what it holds, in an order of its own: the two lists are compared
// sorted, so that a file of thousands of resources costs n log n, not n squared.
auto Key(const pe::PeResource& r) {
  const auto id = [](const pe::ResourceId& i) { return std::tie(i.named, i.number, i.name); };
  return std::tuple_cat(id(r.type), id(r.name), id(r.language), std::tie(r.codepage));
}

std::vector<const pe::PeResource*> Sorted(const std::vector<pe::PeResource>& list) {
  std::vector<const pe::PeResource*> out;
  for (const pe::PeResource& r : list) out.push_back(&r);
  std::sort(out.begin(), out.end(), [](const pe::PeResource* a, const pe::PeResource* b) {
    if (const auto order = Key(*a) <=> Key(*b); order != 0) return order < 0;
    return std::lexicographical_compare(a->bytes.begin(), a->bytes.end(), b->bytes.begin(),
                                        b->bytes.end());
  });
  return out;
}

bool Same(const pe::PeResource& a, const pe::PeResource& b) {
  return Key(a) == Key(b) &&
         std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
}

bool SameResources(const std::vector<pe::PeResource>& a, const std::vector<pe::PeResource>& b) {
  if (a.size() != b.size()) return false;
  // Mostly they come back in the order they were: sorting is for the files whose tree was not.
  if (std::equal(a.begin(), a.end(), b.begin(), Same)) return true;
  const std::vector<const pe::PeResource*> x = Sorted(a), y = Sorted(b);
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!Same(*x[i], *y[i])) return false;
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
  // Leaves may share one data entry (thousands of them in a small file): each container is
  // decoded once, as payloadtool inspect does.
  std::set<std::pair<const std::uint8_t*, std::size_t>> decoded;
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
    if (!decoded.insert({p.bytes.data(), p.bytes.size()}).second) continue;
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
