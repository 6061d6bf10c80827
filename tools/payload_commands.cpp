#include "tools/payload_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iomanip>
#include <ostream>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decoder.h"
#include "payload/extract.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/files.h"
#include "tools/tool_files.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts what the decoder writes and, when given expected bytes, compares as it goes.
class CheckingSink final : public payload::ByteSink {
 public:
  explicit CheckingSink(std::span<const std::uint8_t> expected = {}, bool compare = false)
      : expected_(expected), compare_(compare) {}
  void WriteBuffer(const void* src, std::size_t count) override {
    if (compare_ && matches_) {
      if (count > expected_.size() - written_ ||
          std::memcmp(src, expected_.data() + written_, count) != 0) {
        matches_ = false;
      }
    }
    written_ += count;
  }
  std::uint64_t written() const { return written_; }
  bool matches() const { return matches_ && written_ == expected_.size(); }

 private:
  std::span<const std::uint8_t> expected_;
  bool compare_;
  bool matches_ = true;
  std::uint64_t written_ = 0;
};

// The payload file, mapped into memory read-only (FileView): the decoder reads the body where
// it lies, so unpacking needs no buffer for it (and no copy), as the updater decodes its
// embedded payloads.
//
// A body shorter than the header says fails with the decoder's message for a short payload
// before anything is written.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) : view_(Checked(path)) {}
  std::span<const std::uint8_t> bytes() const { return view_.bytes(); }

 private:
  static const std::string& Checked(const std::string& path) {
    RequireRegularFile(path);
    return path;
  }
  FileView view_;
};

}  // namespace

int Unpack(const std::string& in_path, const std::string& out_path, std::ostream& out,
           std::ostream& err) {
  return Guarded("unpack", err, [&] {
    const MappedFile file(in_path);
    payload::MemorySource source(file.bytes());
    if (out_path == "-") {
      StreamSink sink(out);
      payload::DecodePayload(source, sink);
      out.flush();
      if (!out) throw ToolError("cannot write to standard output");
      return 0;
    }
    // The updater's own extraction path: decode into a staged file, then swap it in.
    RecoverBeside(out_path);
    payload::StagedUpdate update([](const std::string&) { return std::nullopt; });
    update.StageFrom(source, in_path, out_path);
    update.Commit();
    return 0;
  });
}

int Info(const std::string& in_path, std::ostream& out, std::ostream& err) {
  return Guarded("info", err, [&] {
    const Bytes container = ReadWholeFile(in_path);
    if (container.size() < payload::kHeaderSize) {
      throw ToolError("'" + in_path + "' is " + std::to_string(container.size()) +
                      " bytes, shorter than the 16-byte header");
    }
    const auto h =
        payload::PayloadHeader::Parse(std::span<const std::uint8_t, payload::kHeaderSize>(
            container.data(), payload::kHeaderSize));
    std::string sig;
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>((h.signature >> (8 * i)) & 0xFF);
      sig += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    const std::uint64_t expected_size = payload::kHeaderSize + std::uint64_t{h.compressed_length};
    out << "signature:         0x" << std::hex << std::uppercase << std::setw(8)
        << std::setfill('0') << h.signature << std::dec << std::setfill(' ') << " \"" << sig << "\""
        << (h.signature == payload::kSignature ? "" : " (not the packer's)") << "\n"
        << "compressed length: " << h.compressed_length << "\n"
        << "decoded length:    " << h.decoded_length << "\n"
        << "reserved:          " << h.reserved << "\n"
        << "resource size:     " << expected_size << " (file: " << container.size() << " bytes";
    if (container.size() > expected_size)
      out << ", " << container.size() - expected_size << " ignored after the body";
    if (container.size() < expected_size)
      out << ", " << expected_size - container.size() << " missing";
    out << ")\n";

    payload::MemorySource source(container);
    CheckingSink count;
    try {
      payload::DecodePayload(source, count);
    } catch (const std::exception& e) {
      out << "body:              does not decode: " << e.what() << "\n";
      return 1;
    }
    const bool exact = count.written() == h.decoded_length;
    out << "body:              decodes cleanly to " << count.written() << " bytes"
        << (exact ? "" : " (not the decoded length)") << "\n";
    return exact ? 0 : 1;
  });
}

}  // namespace tools
