#include "pe/pe_resources_writer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace pe {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr int kResourceDirectory = 2;
constexpr int kSecurityDirectory = 4;
constexpr int kRelocationDirectory = 5;
constexpr std::uint64_t kSizeOfImageField = 56;
constexpr std::uint64_t kChecksumField = 64;
constexpr std::uint64_t kInitializedDataField = 8;

[[noreturn]] void Fail(const std::string& what) { throw ExeFormatError(what); }

std::uint64_t AlignUp(std::uint64_t v, std::uint64_t alignment) {
  return alignment == 0 ? v : (v + alignment - 1) / alignment * alignment;
}

void Put16(Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put32(Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
                                    static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// The lookup order of a resource directory: named entries first, by their UTF-16 units, then
// numbered entries by number.
struct IdOrder {
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    if (a.named != b.named) return a.named;
    return a.named ? a.name < b.name : a.number < b.number;
  }
};

std::string Describe(const ResourceId& id) {
  if (!id.named) return std::string("#").append(std::to_string(id.number));
  std::string s;
  for (char16_t c : id.name) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

using Languages = std::map<ResourceId, const PeResource*, IdOrder>;
using Names = std::map<ResourceId, Languages, IdOrder>;
using Types = std::map<ResourceId, Names, IdOrder>;

// The resource section for a section at `rva`: its tables and names, then each resource's bytes
// at its offset, the gaps between them zero; `size` ends with the last resource.
struct ResourceSection {
  Bytes head;
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> data;  // offset, bytes
  std::uint64_t size = 0;
};

ResourceSection BuildResourceSection(const std::vector<PeResource>& resources, std::uint32_t rva) {
  Types types;
  for (const PeResource& r : resources) {
    const PeResource*& slot = types[r.type][r.name][r.language];
    if (slot) {
      Fail("two resources of type " + Describe(r.type) + ", name " + Describe(r.name) +
           " and language " + Describe(r.language));
    }
    slot = &r;
  }

  // Sizes of the parts, in the order they are written.
  std::uint64_t directories = 16 + 8 * types.size();
  std::uint64_t data_entries = 0;
  for (const auto& [type, names] : types) {
    directories += 16 + 8 * names.size();
    for (const auto& [name, languages] : names) {
      directories += 16 + 8 * languages.size();
      data_entries += 16 * languages.size();
    }
  }
  std::map<std::u16string, std::uint64_t> strings;  // name: offset
  std::uint64_t strings_at = directories + data_entries;
  std::uint64_t at = strings_at;
  const auto add_string = [&](const ResourceId& id) {
    if (id.named && strings.emplace(id.name, 0).second) at += 2 + 2 * id.name.size();
  };
  for (const auto& [type, names] : types) {
    add_string(type);
    for (const auto& [name, languages] : names) {
      add_string(name);
      for (const auto& lang : languages) add_string(lang.first);
    }
  }
  for (auto& [name, offset] : strings) {
    offset = strings_at;
    strings_at += 2 + 2 * name.size();
  }
  // Entries point at directories and names with 31 bits (the top bit tells which it is).
  if (strings_at >= kHighBit) Fail("the resource directories and names would pass 2 GiB");
  // Resources whose bytes are the same span of the input (leaves that shared one data entry)
  // are written once, and their data entries point at the one copy: the section grows with the
  // bytes there are, not with how often they are named.
  using Span = std::pair<const std::uint8_t*, std::size_t>;
  std::map<Span, std::uint64_t> placed;  // bytes: offset in the section
  std::uint64_t data_at = AlignUp(at, 8);
  std::uint64_t end = data_at;
  for (const PeResource& r : resources) {
    if (placed.emplace(Span(r.bytes.data(), r.bytes.size()), 0).second)
      end = AlignUp(end, 8) + r.bytes.size();
  }
  placed.clear();
  if (end + rva > 0xFFFFFFFFu) {
    Fail("the resources would make the executable larger than a Windows executable can be (4 GiB)");
  }

  ResourceSection section;
  Bytes& out = section.head;
  out.assign(static_cast<std::size_t>(data_at), 0);
  for (const auto& [name, offset] : strings) {
    Put16(out, offset, static_cast<std::uint32_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) Put16(out, offset + 2 + 2 * i, name[i]);
  }
  const auto id_field = [&](const ResourceId& id) {
    return id.named ? kHighBit | static_cast<std::uint32_t>(strings.at(id.name)) : id.number;
  };
  std::uint64_t next_dir = 0;
  std::uint64_t next_entry = directories;
  // A directory table of `count` entries at the next free place; returns its offset.
  const auto directory = [&](std::size_t named, std::size_t count) {
    if (named > 0xFFFF || count - named > 0xFFFF) {
      Fail("a resource directory would hold more than 65,535 " +
           std::string(named > 0xFFFF ? "named" : "numbered") + " entries (" +
           std::to_string(named > 0xFFFF ? named : count - named) + "), more than it can count");
    }
    const std::uint64_t offset = next_dir;
    Put16(out, offset + 12, static_cast<std::uint32_t>(named));
    Put16(out, offset + 14, static_cast<std::uint32_t>(count - named));
    next_dir += 16 + 8 * count;
    return offset;
  };
  const auto named_count = [](const auto& map) {
    std::size_t n = 0;
    for (const auto& kv : map) n += kv.first.named ? 1 : 0;
    return n;
  };

  // Breadth first: the root, the types' tables, then the names' tables.
  const std::uint64_t root = directory(named_count(types), types.size());
  std::vector<std::pair<std::uint64_t, const Names*>> type_tables;
  std::size_t i = 0;
  for (const auto& [type, names] : types) {
    const std::uint64_t table = directory(named_count(names), names.size());
    Put32(out, root + 16 + 8 * i, id_field(type));
    Put32(out, root + 20 + 8 * i, kHighBit | static_cast<std::uint32_t>(table));
    type_tables.emplace_back(table, &names);
    ++i;
  }
  for (const auto& [table, names] : type_tables) {
    std::size_t j = 0;
    for (const auto& [name, languages] : *names) {
      const std::uint64_t lang_table = directory(named_count(languages), languages.size());
      Put32(out, table + 16 + 8 * j, id_field(name));
      Put32(out, table + 20 + 8 * j, kHighBit | static_cast<std::uint32_t>(lang_table));
      std::size_t k = 0;
      for (const auto& [language, resource] : languages) {
        Put32(out, lang_table + 16 + 8 * k, id_field(language));
        Put32(out, lang_table + 20 + 8 * k, static_cast<std::uint32_t>(next_entry));
        const auto [where, first] = placed.emplace(
            Span(resource->bytes.data(), resource->bytes.size()), AlignUp(data_at, 8));
        Put32(out, next_entry, static_cast<std::uint32_t>(rva + where->second));
        Put32(out, next_entry + 4, static_cast<std::uint32_t>(resource->bytes.size()));
        Put32(out, next_entry + 8, resource->codepage);
        if (first) {
          section.data.emplace_back(where->second, resource->bytes);
          data_at = where->second + resource->bytes.size();
        }
        next_entry += 16;
        ++k;
      }
      ++j;
    }
  }
  section.size = data_at;
  return section;
}

// The PE checksum's sum of 16-bit words, over bytes given in pieces of any length; the two
// words of the checksum field itself are skipped.
class ChecksumSum {
 public:
  explicit ChecksumSum(std::uint64_t checksum_offset) : skip_(checksum_offset) {}
  void Add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      const bool skipped = at_ >= skip_ && at_ < skip_ + 4;
      if (!skipped) sum_ += (at_ & 1) ? std::uint64_t{b} << 8 : b;
      if (++at_ % 0x8000 == 0) Fold();  // keeps the sum far from overflowing
    }
  }
  std::uint32_t Finish() {
    Fold();
    Fold();
    return static_cast<std::uint32_t>(sum_ + at_);
  }

 private:
  void Fold() {
    while (sum_ > 0xFFFF) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }
  std::uint64_t skip_;
  std::uint64_t sum_ = 0;
  std::uint64_t at_ = 0;
};

// Checks that the resource section can be rebuilt in place: returns the index of the section
// that follows it (the relocations), or -1 when it is the last.
int CheckLayout(std::span<const std::uint8_t> file, const PeImage& image) {
  if (image.directories.size() > kSecurityDirectory &&
      image.directories[kSecurityDirectory].size != 0) {
    Fail(
        "it carries an Authenticode signature, which would no longer match: make the updater "
        "from an unsigned stub, and sign it after making");
  }
  if (image.symbol_table_offset != 0) {
    Fail("it carries COFF symbols (an unstripped build): make it from a stripped build");
  }
  if (image.resource_section < 0) Fail("it has no resource section (no icon, manifest or version)");
  // The section is padded to these, so a header's word is not taken on trust: powers of two,
  // the file's at most 64 KiB, the sections' at least the file's.
  const auto power_of_two = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!power_of_two(image.file_alignment) || image.file_alignment > 65536) {
    Fail("its file alignment " + std::to_string(image.file_alignment) +
         " is not a power of two up to 65536");
  }
  if (!power_of_two(image.section_alignment) || image.section_alignment < image.file_alignment) {
    Fail("its section alignment " + std::to_string(image.section_alignment) +
         " is not a power of two at least the file alignment");
  }
  const auto rs = static_cast<std::size_t>(image.resource_section);
  const PeSection& rsrc = image.sections[rs];
  if (image.directories[kResourceDirectory].rva != rsrc.rva) {
    Fail("its resource table does not start its section " + rsrc.name);
  }
  // The headers are kept up to the resources' bytes and patched there: the section table (and
  // the optional header before it) must end before them.
  std::uint64_t headers_end = image.directories_offset + 8 * image.directories.size();
  for (const PeSection& s : image.sections)
    headers_end = std::max(headers_end, s.header_offset + 40);
  if (headers_end > rsrc.raw_offset) {
    Fail("its resource section " + rsrc.name + " starts inside the headers (at file offset " +
         std::to_string(rsrc.raw_offset) + ", before their end at " + std::to_string(headers_end) +
         ")");
  }
  std::uint64_t last_end = 0;
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const PeSection& s = image.sections[i];
    // A resource's bytes are found through the one section holding its RVA (the reader refuses
    // overlapping sections, as the loader does); kept here for images made by hand.
    if (i < rs && s.rva < rsrc.rva &&
        std::uint64_t{s.rva} + std::max(s.virtual_size, s.raw_size) > rsrc.rva) {
      Fail("section " + s.name + " overlaps the resource section " + rsrc.name);
    }
    if (s.raw_size == 0) continue;
    last_end = std::max<std::uint64_t>(last_end, std::uint64_t{s.raw_offset} + s.raw_size);
    if (i < rs &&
        (s.rva >= rsrc.rva || std::uint64_t{s.raw_offset} + s.raw_size > rsrc.raw_offset)) {
      Fail("section " + s.name + " lies after the resource section " + rsrc.name);
    }
  }
  if (last_end != file.size()) {
    Fail("it has " + std::to_string(file.size() - std::min<std::uint64_t>(last_end, file.size())) +
         " bytes after its last section (appended data): make it from the build's own stub");
  }
  int later = -1;
  for (std::size_t i = rs + 1; i < image.sections.size(); ++i) {
    const PeSection& s = image.sections[i];
    const bool relocations = image.directories.size() > kRelocationDirectory &&
                             image.directories[kRelocationDirectory].rva == s.rva &&
                             image.directories[kRelocationDirectory].size <= s.virtual_size &&
                             s.raw_offset >= std::uint64_t{rsrc.raw_offset} + rsrc.raw_size &&
                             s.rva > rsrc.rva;
    if (!relocations || later >= 0) {
      Fail("section " + s.name +
           " follows the resource section and is not the base relocations, "
           "so the resources cannot grow");
    }
    later = static_cast<int>(i);
  }
  // Nothing else may point into the part of the image that changes.
  for (std::size_t d = 0; d < image.directories.size(); ++d) {
    const PeDataDirectory& dir = image.directories[d];
    if (d == kResourceDirectory || d == kSecurityDirectory || dir.size == 0) continue;
    if (d == kRelocationDirectory && later >= 0) continue;
    if (dir.rva >= rsrc.rva) {
      Fail("data directory " + std::to_string(d) + " lies in or after the resource section");
    }
  }
  return later;
}

}  // namespace

std::uint32_t PeChecksum(std::span<const std::uint8_t> file, std::uint64_t checksum_offset) {
  std::uint64_t sum = 0;
  for (std::uint64_t at = 0; at < file.size(); at += 2) {
    if (at == checksum_offset || at == checksum_offset + 2) continue;
    std::uint32_t word = file[at];
    if (at + 1 < file.size()) word |= std::uint32_t{file[at + 1]} << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file.size());
}

void WritePeResources(std::span<const std::uint8_t> file, const PeImage& image,
                      const std::vector<PeResource>& resources, payload::ByteSink& sink) {
  const int later = CheckLayout(file, image);
  const PeSection& rsrc = image.sections[static_cast<std::size_t>(image.resource_section)];
  const ResourceSection section = BuildResourceSection(resources, rsrc.rva);
  const std::uint64_t raw_size = AlignUp(section.size, image.file_alignment);

  // The headers and the sections before the resources, patched below; then the pieces of the
  // file in order.
  Bytes out(file.begin(), file.begin() + rsrc.raw_offset);
  std::vector<std::span<const std::uint8_t>> pieces = {out, section.head};
  const Bytes zeros(std::max<std::uint64_t>(image.file_alignment, 8), 0);
  std::uint64_t at = section.head.size();  // in the section
  const auto pad_to = [&](std::uint64_t to) {
    for (; at < to; at += pieces.back().size())
      pieces.push_back(std::span(zeros).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(to - at, zeros.size()))));
  };
  for (const auto& [offset, bytes] : section.data) {
    pad_to(offset);
    pieces.push_back(bytes);
    at += bytes.size();
  }
  pad_to(raw_size);
  Put32(out, rsrc.header_offset + 8, static_cast<std::uint32_t>(section.size));
  Put32(out, rsrc.header_offset + 16, static_cast<std::uint32_t>(raw_size));
  Put32(out, image.directories_offset + 8 * kResourceDirectory + 4,
        static_cast<std::uint32_t>(section.size));

  std::uint64_t image_end = rsrc.rva + section.size;
  if (later >= 0) {
    const PeSection& s = image.sections[static_cast<std::size_t>(later)];
    const std::uint64_t rva = AlignUp(image_end, image.section_alignment);
    const std::uint64_t offset = rsrc.raw_offset + raw_size;
    if (rva + s.virtual_size > 0xFFFFFFFFu || offset + s.raw_size > 0xFFFFFFFFu) {
      Fail("the resources would make the executable larger than a Windows executable can be");
    }
    // An empty section (no bytes in the file) may give any offset: nothing is taken from it.
    if (s.raw_size > 0) pieces.push_back(file.subspan(s.raw_offset, s.raw_size));
    Put32(out, s.header_offset + 12, static_cast<std::uint32_t>(rva));
    Put32(out, s.header_offset + 20, s.raw_size == 0 ? 0 : static_cast<std::uint32_t>(offset));
    Put32(out, image.directories_offset + 8 * kRelocationDirectory,
          static_cast<std::uint32_t>(rva));
    image_end = rva + std::max(s.virtual_size, s.raw_size);
  }
  const std::uint64_t size_of_image = AlignUp(image_end, image.section_alignment);
  if (size_of_image > 0xFFFFFFFFu) Fail("the image would be larger than 4 GiB");
  Put32(out, image.optional_offset + kSizeOfImageField, static_cast<std::uint32_t>(size_of_image));
  const std::uint32_t initialized = Get32(out, image.optional_offset + kInitializedDataField);
  Put32(out, image.optional_offset + kInitializedDataField,
        static_cast<std::uint32_t>(initialized - rsrc.raw_size + raw_size));
  ChecksumSum checksum(image.optional_offset + kChecksumField);
  for (const auto& piece : pieces) checksum.Add(piece);
  Put32(out, image.optional_offset + kChecksumField, checksum.Finish());
  for (const auto& piece : pieces) sink.WriteBuffer(piece.data(), piece.size());
}

std::vector<std::uint8_t> RewritePeResources(std::span<const std::uint8_t> file,
                                             const PeImage& image,
                                             const std::vector<PeResource>& resources) {
  payload::VectorSink sink;
  WritePeResources(file, image, resources, sink);
  return std::move(sink.bytes);
}

}  // namespace pe
