#include "tools/inspect_commands.h"

#include <cstdio>
#include <exception>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "common/messages.h"
#include "common/utf8.h"
#include "payload/decoder.h"
#include "payload/extract.h"
#include "payload/payload_digest.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "pe/authenticode_signer.h"
#include "pe/exe_payloads.h"
#include "pe/version_resource.h"
#include "tools/container_description.h"
#include "tools/sha256.h"
#include "tools/signature_check.h"
#include "tools/tool_messages.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Shown(const std::string& text);  // below, beside Json

// The payloads an updater needs: without either, its update run fails.
constexpr const char* kRequired[] = {"DAT2", "OGG2"};

pe::ExeContents ReadPayloads(const std::string& path, const Bytes& bytes) {
  try {
    return pe::ReadExePayloads(bytes);
  } catch (const pe::ExeFormatError& e) {
    throw ToolError("'" + path + "': " + e.what());
  }
}

// Counts and hashes what the decoder writes: SHA-256 for people, XXH3-128 for the digest record.
class DigestSink final : public payload::ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override {
    sha_.Update({static_cast<const std::uint8_t*>(src), count});
    xxh_.Update(src, count);
    written_ += count;
  }
  std::uint64_t written() const { return written_; }
  std::string Hex() { return sha_.FinishHex(); }
  payload::Digest Digest() const { return xxh_.Finish(); }

 private:
  Sha256 sha_;
  payload::DecodedDigest xxh_;
  std::uint64_t written_ = 0;
};

// What an executable's digest record says, as inspect reads it.
struct RecordView {
  const pe::ExePayload* resource = nullptr;                  // null: the executable has none
  std::optional<std::vector<payload::DigestEntry>> entries;  // nullopt: not sound
};

RecordView FindRecord(const pe::ExeContents& exe) {
  RecordView view;
  for (const pe::ExePayload& p : exe.payloads) {
    if (p.name == payload::kDigestResourceName) {
      view.resource = &p;
      view.entries = payload::ParseDigestRecord(p.bytes);
      break;
    }
  }
  return view;
}

const payload::DigestEntry* EntryFor(const RecordView& record, const std::string& name) {
  if (!record.entries) return nullptr;
  for (const payload::DigestEntry& e : *record.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// What inspect finds out about one payload: the one description its text and JSON are made of.
struct PayloadFacts {
  const pe::ExePayload* payload = nullptr;
  ContainerFacts container;
  std::string sha256;
  payload::Digest xxh3{};
  const payload::DigestEntry* stored = nullptr;  // its entry in the digest record
  bool digest_matches = false;

  // Sound: decodes to exactly its decoded length and, when there is a record, matches it.
  bool sound(const RecordView& record) const {
    return container.exact() && (!record.resource || (stored && digest_matches));
  }
};

// `decoded`: the facts of a payload with the same bytes, examined before (a hostile file can
// name one container from thousands of resources: it is decoded once).
PayloadFacts Examine(const pe::ExePayload& p, const RecordView& record,
                     const PayloadFacts* decoded) {
  PayloadFacts f;
  f.payload = &p;
  if (decoded) {
    f.container = decoded->container;
    f.sha256 = decoded->sha256;
    f.xxh3 = decoded->xxh3;
  } else {
    DigestSink digest;
    f.container = ExamineContainer(p.bytes, digest);
    if (!f.container.decodes) return f;
    f.sha256 = digest.Hex();
    f.xxh3 = digest.Digest();
  }
  if (!f.container.decodes) return f;
  f.stored = EntryFor(record, p.name);
  f.digest_matches = f.stored && f.stored->decoded_length == f.container.decoded_size &&
                     f.stored->digest == f.xxh3;
  return f;
}

// Describes one payload; true when it decodes to exactly its decoded length and, when the
// executable has a digest record, matches its entry there.
bool DescribePayload(const PayloadFacts& f, const RecordView& record, std::ostream& out) {
  const pe::ExePayload& p = *f.payload;
  out << "payload " << Shown(p.name) << " (" << Shown(p.where) << ") at file offset 0x" << std::hex
      << p.file_offset << std::dec << ", " << p.bytes.size() << " bytes\n";
  const bool exact = DescribeContainer(f.container, "  ", out);
  if (!f.container.decodes) return false;
  out << "  decoded sha256:    " << f.sha256 << "\n"
      << "  decoded xxh3-128:  " << payload::DigestHex(f.xxh3) << "\n";
  if (!record.resource) {
    out << "  stored digest:     none (the executable carries no digest record)\n";
    return exact;
  }
  if (!f.stored) {
    out << "  stored digest:     none: the digest record "
        << (record.entries ? "does not list it" : "is damaged") << "\n";
    return false;
  }
  out << "  stored digest:     " << payload::DigestHex(f.stored->digest) << ", "
      << f.stored->decoded_length << " bytes\n"
      << "  digest check:      "
      << (f.digest_matches ? "the decoded bytes match" : "MISMATCH: the decoded bytes differ")
      << "\n";
  return exact && f.digest_matches;
}

// A JSON string, always sound UTF-8: quotes and backslashes escaped, the controls (C0, C1, the
// bidirectional ones) as \uXXXX, what is not sound UTF-8 as U+FFFD.
std::string Json(const std::string& text) {
  std::string out = "\"";
  updater::ForEachCodePoint(text, [&](std::uint32_t c) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (updater::IsControl(c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      updater::AppendUtf8(out, c);
    }
  });
  return out + "\"";
}

// Text from the file as the report shows it: sound UTF-8, each control (C0, C1, the
// bidirectional ones) as the \XX of its UTF-8 bytes, so that no name can move the terminal's
// cursor, colour it, or show as another.
std::string Shown(const std::string& text) {
  std::string out;
  updater::ForEachCodePoint(text, [&](std::uint32_t c) {
    if (updater::IsControl(c)) {
      updater::AppendEscapedBytes(out, c);
    } else {
      updater::AppendUtf8(out, c);
    }
  });
  return out;
}

void PayloadJson(const PayloadFacts& f, const RecordView& record, std::ostream& out) {
  const pe::ExePayload& p = *f.payload;
  out << "    {\"name\": " << Json(p.name) << ", \"where\": " << Json(p.where)
      << ", \"file_offset\": " << p.file_offset << ", \"size\": " << p.bytes.size();
  const ContainerFacts& c = f.container;
  if (c.has_header) {
    out << ", \"signature\": " << c.header.signature
        << ", \"compressed_length\": " << c.header.compressed_length
        << ", \"decoded_length\": " << c.header.decoded_length
        << ", \"reserved\": " << c.header.reserved << ", \"container_size\": " << c.container_size;
  }
  out << ", \"decodes\": " << (c.exact() ? "true" : "false");
  if (c.decodes) {
    out << ", \"decoded_size\": " << c.decoded_size << ", \"sha256\": " << Json(f.sha256)
        << ", \"xxh3_128\": " << Json(payload::DigestHex(f.xxh3));
  } else {
    out << ", \"error\": "
        << Json(c.has_header ? c.decode_error : "shorter than the 16-byte container header");
  }
  if (f.stored) {
    out << ", \"stored_xxh3_128\": " << Json(payload::DigestHex(f.stored->digest))
        << ", \"stored_decoded_length\": " << f.stored->decoded_length;
  }
  out << ", \"digest_matches\": "
      << (!record.resource               ? "null"
          : f.stored && f.digest_matches ? "true"
                                         : "false")
      << ", \"sound\": " << (f.sound(record) ? "true" : "false") << "}";
}

// Describes the digest record; true when it is sound and names only payloads the executable has.
bool DescribeRecord(const pe::ExeContents& exe, const RecordView& record, std::ostream& out) {
  if (!record.resource) {
    out << "digest record " << payload::kDigestResourceName << ": none\n";
    return true;
  }
  const pe::ExePayload& p = *record.resource;
  out << "digest record " << Shown(p.name) << " (" << Shown(p.where) << ") at file offset 0x"
      << std::hex << p.file_offset << std::dec << ", " << p.bytes.size() << " bytes\n";
  if (!record.entries) {
    out << "  damaged: not a sound digest record\n";
    return false;
  }
  bool good = true;
  for (const payload::DigestEntry& e : *record.entries) {
    bool present = false;
    for (const pe::ExePayload& q : exe.payloads) present = present || q.name == e.name;
    out << "  " << Shown(e.name) << ": " << e.decoded_length << " bytes, xxh3-128 "
        << payload::DigestHex(e.digest) << (present ? "" : " (no such payload)") << "\n";
    good = good && present;
  }
  return good;
}

// What inspect tells of the executable as a whole.
struct FileFacts {
  bool windows = false;
  // The Authenticode signature and what its check found; nullopt: not signed.
  std::optional<pe::AuthenticodeSignature> signature;
  SignatureCheck check;
  std::optional<std::string> version;  // the version resource's file version

  // The signer's name, only for a signature that verifies: a name claimed by a signature that
  // does not is anyone's to write.
  std::optional<std::string> signer() const {
    if (!signature || !check.verifies) return std::nullopt;
    return signature->signer;
  }
};

FileFacts ExamineFile(const std::string& path, const Bytes& file, const pe::ExeContents& exe) {
  FileFacts facts;
  facts.windows = exe.format.rfind("PE", 0) == 0;
  if (!facts.windows) return facts;
  try {
    const pe::PeImage image = pe::ReadPeImage(file);
    facts.signature = pe::ReadAuthenticodeSignature(file, image);
    if (facts.signature) facts.check = CheckSignature(file, image, *facts.signature);
    for (const pe::PeResource& r : image.resources) {
      if (!r.type.named && r.type.number == 16 && !facts.version)
        facts.version = pe::FileVersionOf(r.bytes);
    }
  } catch (const pe::ExeFormatError& e) {
    throw ToolError("'" + path + "': " + e.what());
  }
  return facts;
}

// The signer, only when the signature verifies; then whether its certificate chains to a
// trusted root.
void DescribeSignature(const FileFacts& whole, std::ostream& out) {
  if (!whole.signature) {
    out << "signed by:         (not signed)\n";
    return;
  }
  if (!whole.check.verifies) {
    out << "signed by:         (no one: the signature does not verify)\n"
        << "signature:         DOES NOT VERIFY: " << Shown(whole.check.problem) << "\n";
    return;
  }
  out << "signed by:         " << Shown(*whole.signer()) << "\n"
      << "signature:         verifies (the file's digest is the signed one, and the signature "
         "holds with the signer's certificate)\n"
      << "certificate chain: "
      << (whole.check.chain_trusted.value_or(false)
              ? "trusted"
              : "NOT TRUSTED: " + Shown(whole.check.chain_problem) +
                    " (fine for a trial, not for customers)")
      << "\n";
}

// The report as one JSON object (the same facts and exit code as the text).
int InspectJson(const std::string& path, const Bytes& file, const pe::ExeContents& exe,
                const FileFacts& whole, const RecordView& record,
                const std::vector<PayloadFacts>& facts, const std::vector<std::string>& missing,
                std::ostream& out) {
  bool good = missing.empty();
  for (const PayloadFacts& f : facts) good = f.sound(record) && good;
  out << "{\n  \"file\": " << Json(path)
      << ",\n  \"kind\": " << Json(whole.windows ? "windows" : "linux")
      << ",\n  \"format\": " << Json(exe.format) << ",\n  \"size\": " << file.size()
      << ",\n  \"sha256\": " << Json(Sha256Hex(file))
      << ",\n  \"signed\": " << (whole.signer() ? "true" : "false")
      << ",\n  \"signer\": " << (whole.signer() ? Json(*whole.signer()) : "null")
      << ",\n  \"signature\": "
      << (!whole.signature       ? "null"
          : whole.check.verifies ? "\"verifies\""
                                 : "\"does not verify\"")
      << ",\n  \"signature_problem\": "
      << (whole.signature && !whole.check.verifies ? Json(whole.check.problem) : "null")
      << ",\n  \"chain_trusted\": "
      << (!whole.check.chain_trusted   ? "null"
          : *whole.check.chain_trusted ? "true"
                                       : "false")
      << ",\n  \"chain_problem\": "
      << (whole.check.chain_trusted && !*whole.check.chain_trusted ? Json(whole.check.chain_problem)
                                                                   : "null")
      << ",\n  \"version\": " << (whole.version ? Json(*whole.version) : "null")
      << ",\n  \"payloads\": [";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    out << (i ? ",\n" : "\n");
    PayloadJson(facts[i], record, out);
  }
  out << "\n  ],\n  \"digest_record\": ";
  if (!record.resource) {
    out << "null";
  } else {
    const pe::ExePayload& p = *record.resource;
    out << "{\"name\": " << Json(p.name) << ", \"where\": " << Json(p.where)
        << ", \"file_offset\": " << p.file_offset << ", \"size\": " << p.bytes.size()
        << ", \"sound\": " << (record.entries ? "true" : "false") << ", \"entries\": [";
    if (record.entries) {
      for (std::size_t i = 0; i < record.entries->size(); ++i) {
        const payload::DigestEntry& e = (*record.entries)[i];
        bool present = false;
        for (const pe::ExePayload& q : exe.payloads) present = present || q.name == e.name;
        good = good && present;
        out << (i ? ", " : "") << "{\"name\": " << Json(e.name)
            << ", \"decoded_length\": " << e.decoded_length
            << ", \"xxh3_128\": " << Json(payload::DigestHex(e.digest))
            << ", \"present\": " << (present ? "true" : "false") << "}";
      }
    } else {
      good = false;
    }
    out << "]}";
  }
  out << ",\n  \"missing\": [";
  for (std::size_t i = 0; i < missing.size(); ++i) out << (i ? ", " : "") << Json(missing[i]);
  out << "],\n  \"ok\": " << (good ? "true" : "false") << "\n}\n";
  return good ? 0 : 1;
}

// Refuses `p` as the updater would: a damaged digest record, one that names a payload the
// executable lacks or does not list `p`, or decoded bytes that differ from its entry.
void CheckAgainstRecord(const pe::ExeContents& exe, const pe::ExePayload& p) {
  const RecordView record = FindRecord(exe);
  if (!record.resource) return;
  const auto corrupt = [](const std::string& n) {
    return ToolError(msg::Format(msg::kPayloadCorruptNamed, n));
  };
  if (!record.entries) throw corrupt(payload::kDigestResourceName);
  for (const payload::DigestEntry& e : *record.entries) {
    bool present = false;
    for (const pe::ExePayload& q : exe.payloads) present = present || q.name == e.name;
    if (!present) throw corrupt(payload::kDigestResourceName);
  }
  const payload::DigestEntry* entry = EntryFor(record, p.name);
  if (!entry) throw corrupt(payload::kDigestResourceName);
  payload::MemorySource source(p.bytes);
  DigestSink digest;
  payload::DecodePayload(source, digest);
  if (digest.written() != entry->decoded_length || digest.Digest() != entry->digest)
    throw corrupt(p.name);
}

}  // namespace

int Inspect(const std::string& exe_path, std::ostream& out, std::ostream& err, bool json) {
  return Guarded("inspect", err, [&] {
    const Bytes file = ReadWholeFile(exe_path);
    const pe::ExeContents exe = ReadPayloads(exe_path, file);
    const RecordView record = FindRecord(exe);
    std::vector<PayloadFacts> facts;
    std::map<std::pair<const std::uint8_t*, std::size_t>, std::size_t> seen;  // bytes: facts
    for (const pe::ExePayload& p : exe.payloads) {
      if (&p == record.resource) continue;
      const auto [it, first] =
          seen.emplace(std::pair(p.bytes.data(), p.bytes.size()), facts.size());
      facts.push_back(Examine(p, record, first ? nullptr : &facts[it->second]));
    }
    std::vector<std::string> missing;
    for (const char* name : kRequired) {
      bool present = false;
      for (const pe::ExePayload& p : exe.payloads) present = present || p.name == name;
      if (!present) missing.emplace_back(name);
    }
    const FileFacts whole = ExamineFile(exe_path, file, exe);
    if (json) return InspectJson(exe_path, file, exe, whole, record, facts, missing, out);

    out << "file:              " << exe_path << "\n"
        << "format:            " << exe.format << ", " << Grouped(file.size()) << " bytes\n"
        << "sha256:            " << Sha256Hex(file) << "\n";
    if (whole.windows) {
      DescribeSignature(whole, out);
      out << "version:           " << Shown(whole.version.value_or("(none)")) << "\n";
    }
    bool good = true;
    for (const PayloadFacts& f : facts) good = DescribePayload(f, record, out) && good;
    good = DescribeRecord(exe, record, out) && good;
    for (const std::string& name : missing) {
      out << "payload " << name << ": missing\n";
      err << "payloadtool inspect: " << Say(Msg::kNoSuchPayload, {exe_path, name}) << "\n";
      good = false;
    }
    if (!good && exe.payloads.empty()) return 1;
    if (!good) err << "payloadtool inspect: " << Say(Msg::kNotEverySound, {exe_path}) << "\n";
    return good ? 0 : 1;
  });
}

int Digests(const std::string& out_path, const std::vector<std::string>& name_containers,
            std::ostream& err) {
  return Guarded("digests", err, [&] {
    std::vector<NamedPath> containers;
    for (const std::string& arg : name_containers) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos)
        containers.push_back({Say(Msg::kTheContainer), arg.substr(eq + 1)});
    }
    RefuseOutputOverInput({Say(Msg::kTheOutput), out_path}, containers);
    std::vector<payload::DigestEntry> entries;
    for (const std::string& arg : name_containers) {
      const std::size_t eq = arg.find('=');
      if (eq == std::string::npos || eq == 0)
        throw ToolError(Say(Msg::kExpectedNameContainer, {arg}));
      const std::string container_path = arg.substr(eq + 1);
      RequireRegularFile(container_path);
      const Bytes container = ReadWholeFile(container_path);
      payload::MemorySource source(container);
      DigestSink digest;
      try {
        payload::DecodePayload(source, digest);
      } catch (const std::exception& e) {
        throw ToolError("'" + container_path + "': " + e.what());
      }
      entries.push_back({arg.substr(0, eq), digest.written(), digest.Digest()});
    }
    std::vector<std::uint8_t> record;
    try {
      record = payload::SerializeDigestRecord(entries);
    } catch (const std::invalid_argument& e) {
      throw ToolError(e.what());
    }
    WriteWholeFile(out_path, record);
    return 0;
  });
}

int Extract(const std::string& exe_path, const std::string& name, const std::string& out_path,
            std::ostream& out, std::ostream& err) {
  return Guarded("extract", err, [&] {
    const Bytes file = ReadWholeFile(exe_path);
    const pe::ExeContents exe = ReadPayloads(exe_path, file);
    const pe::ExePayload* found = nullptr;
    std::string names;
    for (const pe::ExePayload& p : exe.payloads) {
      if (!found && p.name == name) found = &p;
      names += (names.empty() ? "" : ", ") + p.name;
    }
    if (!found) {
      throw ToolError(Say(Msg::kNoSuchPayload, {exe_path, name}) + " " +
                      Say(Msg::kItHas, {names.empty() ? Say(Msg::kNone) : names}));
    }
    // Checked against the executable's digest record (when it has one) in a first pass, for
    // either output: nothing reaches it unless it matches.
    CheckAgainstRecord(exe, *found);
    payload::MemorySource source(found->bytes);
    if (out_path == "-") {
      DecodeToStream(source, out);
      return 0;
    }
    const NamedPath input[] = {{Say(Msg::kTheUpdater), exe_path}};
    RefuseOutputOverInput({Say(Msg::kTheOutput), out_path}, input);
    // The updater's own extraction: decoded into a staged file beside the target, then swapped
    // in; an interrupted earlier run beside the target is finished or cleared first.
    RecoverBeside(out_path);
    payload::StagedUpdate update([](const std::string&) { return std::nullopt; });
    update.StageFrom(source, name, out_path);
    update.Commit();
    return 0;
  });
}

}  // namespace tools
