#include "tools/inspect_commands.h"

#include <exception>
#include <iomanip>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "payload/decoder.h"
#include "payload/extract.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/files.h"
#include "tools/exe_payloads.h"
#include "tools/sha256.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The payloads an updater needs: without either, its update run fails.
constexpr const char* kRequired[] = {"DAT2", "OGG2"};

ExeContents ReadPayloads(const std::string& path, const Bytes& bytes) {
  try {
    return ReadExePayloads(bytes);
  } catch (const ExeFormatError& e) {
    throw ToolError("'" + path + "': " + e.what());
  }
}

// Counts and hashes what the decoder writes.
class DigestSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    sha_.Update({static_cast<const std::uint8_t*>(src), count});
    written_ += count;
  }
  std::uint64_t written() const { return written_; }
  std::string Hex() { return sha_.FinishHex(); }

 private:
  Sha256 sha_;
  std::uint64_t written_ = 0;
};

std::string Grouped(std::uint64_t v) {
  std::string digits = std::to_string(v);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

// Describes one payload; true when it decodes to exactly its decoded length.
bool DescribePayload(const ExePayload& p, std::ostream& out) {
  out << "payload " << p.name << " (" << p.where << ") at file offset 0x" << std::hex
      << p.file_offset << std::dec << ", " << p.bytes.size() << " bytes\n";
  if (p.bytes.size() < payload::kHeaderSize) {
    out << "  body:              none: shorter than the 16-byte container header\n";
    return false;
  }
  const auto h = payload::PayloadHeader::Parse(
      std::span<const std::uint8_t, payload::kHeaderSize>(p.bytes.data(), payload::kHeaderSize));
  std::string sig;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((h.signature >> (8 * i)) & 0xFF);
    sig += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  const std::uint64_t container = payload::kHeaderSize + std::uint64_t{h.compressed_length};
  out << "  signature:         0x" << std::hex << std::uppercase << std::setw(8)
      << std::setfill('0') << h.signature << std::dec << std::nouppercase << std::setfill(' ')
      << " \"" << sig << "\"" << (h.signature == payload::kSignature ? "" : " (not the packer's)")
      << "\n"
      << "  compressed length: " << h.compressed_length << "\n"
      << "  decoded length:    " << h.decoded_length << "\n"
      << "  reserved:          " << h.reserved << "\n"
      << "  container size:    " << container;
  if (p.bytes.size() > container) out << " (" << p.bytes.size() - container << " bytes after it)";
  if (p.bytes.size() < container) out << " (" << container - p.bytes.size() << " bytes missing)";
  out << "\n";

  payload::MemorySource source(p.bytes);
  DigestSink digest;
  try {
    payload::DecodePayload(source, digest);
  } catch (const std::exception& e) {
    out << "  body:              does not decode: " << e.what() << "\n";
    return false;
  }
  const bool exact = digest.written() == h.decoded_length;
  out << "  body:              decodes cleanly to " << digest.written() << " bytes"
      << (exact ? "" : " (not the decoded length)") << "\n"
      << "  decoded sha256:    " << digest.Hex() << "\n";
  return exact;
}

}  // namespace

int Inspect(const std::string& exe_path, std::ostream& out, std::ostream& err) {
  return Guarded("inspect", err, [&] {
    const Bytes file = ReadWholeFile(exe_path);
    const ExeContents exe = ReadPayloads(exe_path, file);
    out << "file:              " << exe_path << "\n"
        << "format:            " << exe.format << ", " << Grouped(file.size()) << " bytes\n"
        << "sha256:            " << Sha256Hex(file) << "\n";
    bool good = true;
    for (const ExePayload& p : exe.payloads) good = DescribePayload(p, out) && good;
    for (const char* name : kRequired) {
      bool present = false;
      for (const ExePayload& p : exe.payloads) present = present || p.name == name;
      if (!present) {
        out << "payload " << name << ": missing\n";
        err << "payloadtool inspect: '" << exe_path << "' carries no payload " << name << "\n";
        good = false;
      }
    }
    if (!good && exe.payloads.empty()) return 1;
    if (!good) err << "payloadtool inspect: '" << exe_path << "': not every payload is sound\n";
    return good ? 0 : 1;
  });
}

int Extract(const std::string& exe_path, const std::string& name, const std::string& out_path,
            std::ostream& out, std::ostream& err) {
  return Guarded("extract", err, [&] {
    const Bytes file = ReadWholeFile(exe_path);
    const ExeContents exe = ReadPayloads(exe_path, file);
    const ExePayload* found = nullptr;
    std::string names;
    for (const ExePayload& p : exe.payloads) {
      if (!found && p.name == name) found = &p;
      names += (names.empty() ? "" : ", ") + p.name;
    }
    if (!found) {
      throw ToolError("'" + exe_path + "' carries no payload " + name +
                      " (it has: " + (names.empty() ? "none" : names) + ")");
    }
    if (out_path == "-") {
      payload::MemorySource source(found->bytes);
      StreamSink sink(out);
      payload::DecodePayload(source, sink);
      out.flush();
      if (!out) throw ToolError("cannot write to standard output");
      return 0;
    }
    // The updater's own extraction: decoded into a staged file beside the target, then swapped
    // in; an interrupted earlier run beside the target is finished or cleared first.
    const std::size_t name_start = plat::NativeFileOps().NameStart(out_path);
    if (name_start < out_path.size()) {
      const std::string target_names[] = {out_path.substr(name_start)};
      plat::RecoverStagedFiles(out_path.substr(0, name_start), target_names);
    }
    const std::span<const std::uint8_t> bytes = found->bytes;
    payload::StagedUpdate update(
        [&](const std::string& n) -> std::optional<std::span<const std::uint8_t>> {
          if (n == name) return bytes;
          return std::nullopt;
        });
    update.Stage(name, out_path);
    update.Commit();
    return 0;
  });
}

}  // namespace tools
