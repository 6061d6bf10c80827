/*
 * Examines one container held in memory and turns the result into report lines. ExamineContainer
 * fills the facts in stages and returns at the first stage that fails, leaving later fields at
 * their defaults. DescribeContainer works from those facts alone and tests has_header, then
 * decodes, before it prints what depends on them.
 */
#include "tools/container_description.h"

#include <exception>
#include <iomanip>
#include <ostream>

#include "payload/decoder.h"

namespace tools {
namespace {

// Counts what the decoder writes and passes it on.
class CountingSink final : public payload::ByteSink {
 public:
  explicit CountingSink(payload::ByteSink& next) : next_(next) {}
  void WriteBuffer(const void* src, std::size_t count) override {
    // Forward first: if the next sink throws, these bytes are not counted.
    next_.WriteBuffer(src, count);
    written_ += count;
  }
  std::uint64_t written() const { return written_; }

 private:
  payload::ByteSink& next_;
  std::uint64_t written_ = 0;
};

class DiscardingSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void*, std::size_t) override {}
};

}  // namespace

ContainerFacts ExamineContainer(std::span<const std::uint8_t> bytes, payload::ByteSink& sink) {
  ContainerFacts f;
  f.size = bytes.size();
  // The fixed-size first<>() below needs at least this many bytes.
  if (bytes.size() < payload::kHeaderSize) return f;
  f.has_header = true;
  f.header = payload::PayloadHeader::Parse(bytes.first<payload::kHeaderSize>());
  // Widened before adding, so a huge length cannot wrap; a compressed length of 100 gives 116.
  f.container_size = payload::kHeaderSize + std::uint64_t{f.header.compressed_length};
  payload::MemorySource source(bytes);
  CountingSink counting(sink);
  try {
    // An exception from the caller's sink also ends up in decode_error. Bytes passed on before an
    // error stay in that sink, while decoded_size remains 0.
    payload::DecodePayload(source, counting);
  } catch (const std::exception& e) {
    f.decode_error = e.what();
    return f;
  }
  f.decodes = true;
  f.decoded_size = counting.written();
  return f;
}

ContainerFacts ExamineContainer(std::span<const std::uint8_t> bytes) {
  DiscardingSink discard;
  return ExamineContainer(bytes, discard);
}

bool DescribeContainer(const ContainerFacts& f, const std::string& indent, std::ostream& out) {
  if (!f.has_header) {
    out << indent << "body:              none: shorter than the 16-byte container header\n";
    return false;
  }
  const payload::PayloadHeader& h = f.header;
  std::string sig;
  // Lowest byte first: 0x44434241 shows as "ABCD".
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((h.signature >> (8 * i)) & 0xFF);
    sig += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  // The base, case and fill stay set on the stream, so they are put back for the decimal fields.
  out << indent << "signature:         0x" << std::hex << std::uppercase << std::setw(8)
      << std::setfill('0') << h.signature << std::dec << std::nouppercase << std::setfill(' ')
      << " \"" << sig << "\"" << (h.signature == payload::kSignature ? "" : " (not the packer's)")
      << "\n"
      << indent << "compressed length: " << h.compressed_length << "\n"
      << indent << "decoded length:    " << h.decoded_length << "\n"
      << indent << "reserved:          " << h.reserved << "\n"
      << indent << "container size:    " << f.container_size;
  // Compared first because the subtraction is unsigned. Extra bytes are reported but do not affect
  // the result.
  if (f.size > f.container_size) out << " (" << f.size - f.container_size << " bytes after it)";
  if (f.size < f.container_size) out << " (" << f.container_size - f.size << " bytes missing)";
  out << "\n";
  if (!f.decodes) {
    out << indent << "body:              does not decode: " << f.decode_error << "\n";
    return false;
  }
  out << indent << "body:              decodes cleanly to " << f.decoded_size << " bytes"
      << (f.exact() ? "" : " (not the decoded length)") << "\n";
  // A body can decode without error and still fail here: 90 bytes against a header's 100 returns
  // false.
  return f.exact();
}

}  // namespace tools
