#include "tools/make_updater_command.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "install/payload_table.h"
#include "payload/decoder.h"
#include "payload/packer.h"
#include "payload/payload_digest.h"
#include "payload/streams.h"
#include "pe/exe_payloads.h"
#include "pe/pe_resources_writer.h"
#include "platform/files.h"
#include "tools/pack_scratch.h"
#include "tools/sha256.h"
#include "tools/tool_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRtRcdata = 10;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint64_t kMaxPayload = 2147483647;  // the format's decoded length is signed 32-bit
constexpr std::size_t kCopyPiece = 1 << 20;
// The payloads' language: the resource compiler's default, as in an updater built from source.
// The updater finds them whatever the user's language.
constexpr std::uint32_t kLanguage = 0x0409;
static_assert(std::string_view(install::kPayloadTable[0].resource_name) == "DAT2" &&
              std::string_view(install::kPayloadTable[1].resource_name) == "OGG2");

pe::ResourceId Named(const char* name) {
  pe::ResourceId id;
  id.named = true;
  for (const char* c = name; *c; ++c) id.name += static_cast<char16_t>(*c);
  return id;
}

bool IsRcdata(const pe::PeResource& r, const char* name) {
  return !r.type.named && r.type.number == kRtRcdata && r.name == Named(name);
}

// An input file: there, a regular file that can be opened for reading, small enough for a
// payload, and not empty unless that is meant (`target` is the customer's file it becomes).
// Returns its size.
std::uint64_t RequireInput(const char* option, const std::string& path, const char* target,
                           bool allow_empty, std::ostream& err) {
  std::uint64_t size = 0;
  try {
    RequireRegularFile(path);
    size = InputFile(path).size();
  } catch (const ToolError& e) {
    throw ToolError(std::string(option) + ": " + e.what());
  }
  if (size > kMaxPayload) {
    throw ToolError(std::string(option) + ": " +
                    Say(Msg::kTooLargeForPayload, {path, std::to_string(size)}));
  }
  if (size == 0 && !allow_empty) {
    throw ToolError(std::string(option) + ": " + Say(Msg::kEmptyRefused, {path, target}));
  }
  if (size == 0) {
    err << "payloadtool make-updater: " << Say(Msg::kEmptyNote, {option, path, target}) << "\n";
  }
  return size;
}

// The most a container of `size` bytes can take: runs of 40 literals cost a byte more, and the
// flag bytes an eighth of a byte per run.
std::uint64_t ContainerBound(std::uint64_t size) { return size + size / 32 + 64; }

// The output's folder: there, and a file can be made in it; and room there for what the run
// writes at its height: the updater's scratch file and the staged output beside it, each up to
// the stub and both containers at their largest.
void RequireOutputFolder(const std::string& out, std::uint64_t stub_size, std::uint64_t dat2,
                         std::uint64_t ogg2) {
  const auto [folder, name] = SplitTarget(out);
  const std::string shown = folder.empty() ? "." : folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(PathOf(shown), ec)) {
    throw ToolError("--out: " + Say(Msg::kNoFolder, {shown}));
  }
  try {
    const ScratchFile probe(folder, name);
  } catch (const ToolError& e) {
    throw ToolError("--out: " + Say(Msg::kCannotWriteInFolder, {shown, e.what()}));
  }
  const std::uint64_t needed = 2 * (stub_size + ContainerBound(dat2) + ContainerBound(ogg2));
  const std::filesystem::space_info space = std::filesystem::space(PathOf(shown), ec);
  if (!ec && space.available < needed) {
    constexpr std::uint64_t kMiB = 1 << 20;
    throw ToolError("--out: " + Say(Msg::kNoRoom, {shown, std::to_string(space.available / kMiB),
                                                   std::to_string((needed + kMiB - 1) / kMiB)}));
  }
}

// Hashes the bytes written to it as the updater does.
class DigestSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override { digest_.Update(src, count); }
  const payload::DecodedDigest& digest() const { return digest_; }

 private:
  payload::DecodedDigest digest_;
};

// An input as the packer reads it: its digest for the record, and its SHA-256 for the maker,
// who can compare it with the file's (sha256sum, certutil -hashfile).
class InputDigests final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    digest_.Update(src, count);
    sha_.Update({static_cast<const std::uint8_t*>(src), count});
  }
  const payload::DecodedDigest& digest() const { return digest_; }
  std::string Sha256Hex() { return sha_.FinishHex(); }

 private:
  payload::DecodedDigest digest_;
  Sha256 sha_;
};

// Reads the made updater back with inspect's reader: DAT2 and OGG2 must decode to exactly their
// files, and the digest record must list both with the digests of those bytes. `layouts` are
// the two containers as packed, to give back the pages the decoder has passed.
void CheckMade(FileView& exe, const ScratchContainer (&layouts)[2], const MakeUpdaterOptions& o,
               std::ostream& err) {
  pe::ExeContents contents;
  try {
    contents = pe::ReadExePayloads(exe.bytes());
  } catch (const pe::ExeFormatError& e) {
    throw ToolError(Say(Msg::kNotReadBack, {e.what()}));
  }
  const auto find = [&](const std::string& name) -> const pe::ExePayload& {
    for (const pe::ExePayload& p : contents.payloads)
      if (p.name == name) return p;
    throw ToolError(Say(Msg::kMadeLacksPayload, {name}));
  };
  const auto record = payload::ParseDigestRecord(find(payload::kDigestResourceName).bytes);
  if (!record || record->size() != 2) throw ToolError(Say(Msg::kMadeRecordUnsound));
  int i = 0;
  for (const auto& [name, path] : {std::pair{"DAT2", o.dat2}, std::pair{"OGG2", o.ogg2}}) {
    const pe::ExePayload& payload = find(name);
    DigestSink digest;
    bool same = false;
    err << Say(Msg::kCheckingPayload, {name, path}) << "\n";
    const ScratchContainer& layout = layouts[i++];
    Progress progress(err, Say(Msg::kCheckingStep),
                      layout.ends.empty() ? 0 : layout.ends.back().input);
    try {
      same = DecodesToFile(exe, payload.file_offset, layout, path, &digest, &progress);
    } catch (const std::exception& e) {
      throw ToolError(Say(Msg::kMadeDoesNotDecode, {name, e.what()}));
    }
    const std::string wanted = name;
    const auto entry =
        std::find_if(record->begin(), record->end(),
                     [&](const payload::DigestEntry& e) { return e.name == wanted; });
    if (!same || entry == record->end() || entry->decoded_length != digest.digest().length() ||
        entry->digest != digest.digest().Finish()) {
      throw ToolError(Say(Msg::kMadeDiffers, {name, path}));
    }
  }
}

// The stub's resources with the payloads replaced and, when asked, the version set.
std::vector<pe::PeResource> NewResources(const pe::PeImage& stub, const MakeUpdaterOptions& o,
                                         std::span<const std::uint8_t> dat2,
                                         std::span<const std::uint8_t> ogg2,
                                         std::span<const std::uint8_t> digests,
                                         std::vector<Bytes>& versions) {
  std::vector<pe::PeResource> out;
  bool has_version = false;
  for (const pe::PeResource& r : stub.resources) {
    if (IsRcdata(r, "DAT2") || IsRcdata(r, "OGG2") || IsRcdata(r, payload::kDigestResourceName))
      continue;
    out.push_back(r);
    if (o.version && !r.type.named && r.type.number == kRtVersion) {
      try {
        versions.push_back(pe::SetVersion(r.bytes, *o.version));
      } catch (const pe::VersionRecordError& e) {
        throw ToolError(Say(Msg::kStubVersionDamaged, {o.stub, e.what()}));
      }
      out.back().bytes = versions.back();
      has_version = true;
    }
  }
  if (o.version && !has_version) throw ToolError(Say(Msg::kStubHasNoVersion, {o.stub}));
  for (const auto& [name, bytes] : {std::pair{"DAT2", dat2}, std::pair{"OGG2", ogg2},
                                    std::pair{payload::kDigestResourceName, digests}}) {
    pe::PeResource r;
    r.type.number = kRtRcdata;
    r.name = Named(name);
    r.language.number = kLanguage;
    r.bytes = bytes;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::optional<pe::Version> ParseVersion(const std::string& text) {
  std::uint32_t parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return std::nullopt;
    const std::size_t start = at;
    std::uint32_t v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
      v = v * 10 + static_cast<std::uint32_t>(text[at++] - '0');
    const std::size_t digits = at - start;
    if (digits == 0 || v > 65535 || (digits > 1 && text[start] == '0')) return std::nullopt;
    parts[i] = v;
  }
  if (at != text.size()) return std::nullopt;
  return pe::Version{static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
                     static_cast<std::uint16_t>(parts[2])};
}

int MakeUpdater(const MakeUpdaterOptions& o, std::ostream& err) {
  return Guarded("make-updater", err, [&] {
    // Everything that can be refused is refused before the packing; first an output that would
    // destroy one of the maker's files.
    const NamedPath named[] = {{"--stub", o.stub}, {"--dat2", o.dat2}, {"--ogg2", o.ogg2}};
    RefuseOutputOverInput({"--out", o.out}, named);
    try {
      RequireRegularFile(o.stub);
    } catch (const ToolError& e) {
      throw ToolError(std::string("--stub: ") + e.what());
    }
    const std::uint64_t dat2_size =
        RequireInput("--dat2", o.dat2, install::kPayloadTable[0].target_name, o.allow_empty, err);
    const std::uint64_t ogg2_size =
        RequireInput("--ogg2", o.ogg2, install::kPayloadTable[1].target_name, o.allow_empty, err);
    if (std::filesystem::is_directory(PathOf(o.out)))
      throw ToolError("--out: " + Say(Msg::kOutIsFolder, {o.out}));
    Bytes stub_bytes;
    try {
      stub_bytes = ReadWholeFile(o.stub);
    } catch (const ToolError& e) {
      throw ToolError(std::string("--stub: ") + e.what());
    }
    RequireOutputFolder(o.out, stub_bytes.size(), dat2_size, ogg2_size);
    pe::PeImage stub;
    try {
      stub = pe::ReadPeImage(stub_bytes);
      pe::RewritePeResources(stub_bytes, stub, stub.resources);  // can its resources be rebuilt?
    } catch (const pe::ExeFormatError& e) {
      throw ToolError(Say(Msg::kStubUnusable, {o.stub, e.what()}));
    }
    std::vector<Bytes> versions;
    versions.reserve(stub.resources.size());
    const Bytes none;
    NewResources(stub, o, none, none, none, versions);  // the version record, checked now
    versions.clear();

    // Each container in a scratch file beside the output; the digest of each input taken as
    // the packer reads it.
    ScratchContainer containers[2];
    InputDigests digests[2];
    const std::string* inputs[2] = {&o.dat2, &o.ogg2};
    for (int i = 0; i < 2; ++i) {
      err << Say(Msg::kPackingPayload, {i == 0 ? "DAT2" : "OGG2", *inputs[i]}) << "\n";
      // Not decoded here: CheckMade decodes each payload of the made updater against its file.
      containers[i] =
          PackToScratch(*inputs[i], o.out, payload::PackMode::Optimal, err, &digests[i]);
    }
    const payload::DigestEntry entries[] = {
        {"DAT2", digests[0].digest().length(), digests[0].digest().Finish()},
        {"OGG2", digests[1].digest().length(), digests[1].digest().Finish()}};
    const Bytes record = payload::SerializeDigestRecord(entries);

    // The updater, written into a scratch file of its own from the mapped containers.
    const auto [folder, name] = SplitTarget(o.out);
    ScratchFile exe(folder, name);
    {
      const FileView dat2(*containers[0].file);
      const FileView ogg2(*containers[1].file);
      try {
        pe::WritePeResources(stub_bytes, stub,
                             NewResources(stub, o, dat2.bytes(), ogg2.bytes(), record, versions),
                             exe);
      } catch (const pe::ExeFormatError& e) {
        throw ToolError(Say(Msg::kCannotMakeUpdater, {e.what()}));
      }
    }
    for (ScratchContainer& c : containers) c.file.reset();
    {
      FileView view(exe);
      CheckMade(view, containers, o, err);
    }

    RecoverBeside(o.out);
    plat::StagedFile file(o.out);
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (std::uint64_t at = 0; at < exe.size(); at += kCopyPiece) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, exe.size() - at));
      exe.ReadAt(at, piece.data(), n);
      file.Write(piece.data(), n);
    }
    plat::StagedFile* files[] = {&file};
    plat::CommitStagedFiles(files);
    // What each customer's files will be, so that a swapped or a wrong file shows at once.
    err << Say(Msg::kMade, {o.out, Grouped(exe.size())}) << "\n";
    for (int i = 0; i < 2; ++i) {
      const std::string target = install::kPayloadTable[i].target_name;
      err << "  " << target << std::string(14 - std::min<std::size_t>(target.size(), 13), ' ')
          << Say(Msg::kMadeEntry, {Grouped(digests[i].digest().length()), *inputs[i]}) << "\n"
          << "                sha256 " << digests[i].Sha256Hex() << "\n";
    }
    return 0;
  });
}

}  // namespace tools
