/*
 * Helpers for the tool's commands: they check paths before work starts, read and write whole
 * files, and decode a payload to a stream. Failures found here are thrown as ToolError with a text
 * from Say. Writing goes through staged files, with leftovers beside the target recovered first.
 */
#include "tools/tool_support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "payload/decoder.h"
#include "platform/files.h"
#include "tools/tool_files.h"
#include "tools/tool_messages.h"

namespace tools {

void RequireRegularFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathOf(path), ec);
  // ec can be clear although nothing is there, hence the ENOENT text as a stand-by.
  if (ec || !std::filesystem::exists(status)) {
    // The OS's reason: a missing file, a file where a folder should be, no access...
    throw ToolError(Say(Msg::kCannotOpen, {path, ec ? ec.message() : std::strerror(ENOENT)}));
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw ToolError(Say(Msg::kNotRegularFile, {path}));
  }
}

void RefuseOutputOverInput(const NamedPath& output, std::span<const NamedPath> inputs) {
  const std::optional<FileIdentity> out = IdentityOf(output.path);
  if (!out) return;  // not there yet: it cannot be one of the inputs
  for (const NamedPath& in : inputs) {
    // Comparing identities catches one file reached by two spellings or through a link. An input
    // without an identity is nullopt and cannot equal `out`, which has a value here.
    if (IdentityOf(in.path) == out) {
      throw ToolError(Say(Msg::kSameFile, {output.what, output.path, in.what, in.path}));
    }
  }
}

std::string Grouped(std::uint64_t v) {
  std::string digits = std::to_string(v);
  // Works from the right, so a comma does not shift the places still to come: 1234567 gets one at
  // 4, then at 1, giving 1,234,567. With three digits i starts at 0 and nothing is inserted.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(digits.begin() + i, ',');
  return digits;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  RequireRegularFile(path);
  std::ifstream in(PathOf(path), std::ios::binary | std::ios::ate);
  if (!in) throw ToolError(Say(Msg::kCannotOpen, {path, std::strerror(errno)}));
  // The file was opened at its end, so the position is its size.
  const std::streamoff size = in.tellg();
  if (size < 0) throw ToolError(Say(Msg::kCannotRead, {path}));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw ToolError(Say(Msg::kCannotRead, {path}));
  }
  return bytes;
}

std::pair<std::string, std::string> SplitTarget(const std::string& path) {
  const std::size_t name_start = plat::NativeFileOps().NameStart(path);
  return {path.substr(0, name_start), path.substr(name_start)};
}

void RecoverBeside(const std::string& target) {
  const auto [folder, name] = SplitTarget(target);
  if (name.empty()) return;  // no file name: the staged file refuses it with its own message
  const std::string names[] = {name};
  plat::RecoverStagedFiles(folder, names);
}

void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  RecoverBeside(path);
  plat::StagedFile file(path);
  file.Write(bytes.data(), bytes.size());
  plat::StagedFile* files[] = {&file};
  plat::CommitStagedFiles(files);
}

void StreamSink::WriteBuffer(const void* src, std::size_t count) {
  // An empty buffer may come with a null pointer.
  if (count == 0) return;
  out_.write(static_cast<const char*>(src), static_cast<std::streamsize>(count));
  if (!out_) throw ToolError(Say(Msg::kCannotWriteStdout));
}

void DecodeToStream(payload::ByteSource& source, std::ostream& out) {
  StreamSink sink(out);
  payload::DecodePayload(source, sink);
  // Buffered bytes may fail only when flushed, so the stream is tested again afterwards.
  out.flush();
  if (!out) throw ToolError(Say(Msg::kCannotWriteStdout));
}

}  // namespace tools
