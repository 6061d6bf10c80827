#include "pe/exe_payloads.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "common/utf8.h"

namespace pe {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

[[noreturn]] void Fail(const std::string& what) { throw ExeFormatError(what); }

// Bounds-checked little-endian reads from a range of the file. `what` names the structure in
// the error when the read would leave the range.
class Reader {
 public:
  explicit Reader(Bytes bytes) : bytes_(bytes) {}

  bool Has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  void Require(std::uint64_t offset, std::uint64_t size, const char* what) const {
    if (!Has(offset, size)) {
      Fail(std::string(what) + " at offset " + Hex(offset) + " (" + std::to_string(size) +
           " bytes) lies outside the file");
    }
  }
  std::uint64_t Uint(std::uint64_t offset, int size, const char* what) const {
    Require(offset, static_cast<std::uint64_t>(size), what);
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes_[offset + static_cast<unsigned>(i)];
    return v;
  }
  std::uint16_t U16(std::uint64_t offset, const char* what) const {
    return static_cast<std::uint16_t>(Uint(offset, 2, what));
  }
  std::uint32_t U32(std::uint64_t offset, const char* what) const {
    return static_cast<std::uint32_t>(Uint(offset, 4, what));
  }
  std::uint64_t U64(std::uint64_t offset, const char* what) const { return Uint(offset, 8, what); }
  Bytes Slice(std::uint64_t offset, std::uint64_t size, const char* what) const {
    Require(offset, size, what);
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// What the reader copies out of the file (names, as UTF-16 and as UTF-8; the leaves of the
// resource tree) is charged here. A hostile file that names one long string from every entry
// is refused once the copies pass a small multiple of its size, so that time and memory grow
// with the file and not with the square of it.
class CopyBudget {
 public:
  explicit CopyBudget(std::uint64_t file_size) : left_(8 * file_size + (1u << 20)) {}
  void Charge(std::uint64_t bytes) {
    if (bytes > left_) {
      Fail(
          "its names and entries repeat far more than a file of its size can hold "
          "(a hostile or damaged file)");
    }
    left_ -= bytes;
  }

 private:
  std::uint64_t left_;
};

void SortByName(std::vector<ExePayload>& payloads) {
  std::stable_sort(payloads.begin(), payloads.end(),
                   [](const ExePayload& a, const ExePayload& b) { return a.name < b.name; });
}

// ---------------------------------------------------------------------------------------------
// PE

constexpr std::uint32_t kRtRcdata = 10;
constexpr std::uint32_t kHighBit = 0x80000000u;

struct Section {
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;

  // How far the loader maps it: its virtual size, or (when that is 0, as old linkers wrote)
  // its size in the file.
  std::uint64_t Extent() const { return virtual_size != 0 ? virtual_size : raw_size; }
  // The part of it that is both mapped and in the file: the loader fills the rest of the
  // extent with zeros, and does not map file bytes past it.
  std::uint64_t Loaded() const { return std::min<std::uint64_t>(Extent(), raw_size); }
  bool Holds(std::uint32_t address) const { return address >= rva && address - rva < Extent(); }
};

// The section that holds `rva` in the image, as the loader maps it; null when none does. The
// sections are in ascending order and do not overlap (ParsePe refuses others, as the loader
// does), so at most one holds it.
const Section* SectionFor(const std::vector<Section>& sections, std::uint32_t rva) {
  auto it = std::upper_bound(sections.begin(), sections.end(), rva,
                             [](std::uint32_t a, const Section& s) { return a < s.rva; });
  if (it == sections.begin()) return nullptr;
  --it;
  return it->Holds(rva) ? &*it : nullptr;
}

std::string PeMachine(std::uint16_t machine) {
  switch (machine) {
    case 0x14C:
      return "i386";
    case 0x8664:
      return "x86-64";
    case 0x1C4:
      return "ARM";
    case 0xAA64:
      return "ARM64";
    default:
      return "machine " + Hex(machine);
  }
}

// A resource name string: a 16-bit count, then that many UTF-16LE units.
std::u16string RawResourceName(const Reader& rsrc, std::uint32_t offset) {
  const std::uint16_t count = rsrc.U16(offset, "a resource name");
  const Bytes units =
      rsrc.Slice(std::uint64_t{offset} + 2, std::uint64_t{count} * 2, "a resource name");
  // One copy of the whole string: a hostile file makes the reader copy up to its budget of
  // names, so this is the reader's hottest loop.
  std::u16string out(count, u'\0');
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), units.data(), units.size());
  } else {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
  }
  return out;
}

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& units) {
  std::string out;
  const std::size_t count = units.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const std::uint32_t low = units[i + 1];
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // an unpaired surrogate
    updater::AppendUtf8(out, c);
  }
  return out;
}

class ResourceTree {
 public:
  // `rsrc`: the file from the resource root to the end of its section's bytes in the file.
  ResourceTree(Reader rsrc, const std::vector<Section>& sections, const Reader& file)
      : rsrc_(rsrc), sections_(sections), file_(file) {}

  struct Entry {
    std::uint32_t name;    // a number, or (high bit set) the offset of a name string
    std::uint32_t target;  // (high bit set) a subdirectory's offset, or a data entry's offset
  };

  // The entries of the directory at `offset`. Each directory may be entered once: a second
  // visit means the tree loops back on itself (or shares a subtree, which no linker writes).
  std::vector<Entry> Directory(std::uint32_t offset) {
    if (!visited_.insert(offset).second) {
      Fail("the resource tree has a loop: the directory at offset " + Hex(offset) +
           " is reached a second time");
    }
    const std::uint32_t named = rsrc_.U16(std::uint64_t{offset} + 12, "a resource directory");
    const std::uint32_t ids = rsrc_.U16(std::uint64_t{offset} + 14, "a resource directory");
    const std::uint64_t first = std::uint64_t{offset} + 16;
    rsrc_.Require(first, std::uint64_t{named + ids} * 8, "a resource directory's entries");
    // Directories of a sound tree do not overlap, so all their entries fit in the table once.
    // Overlapping ones could make the walk quadratic in the file's size: they are refused.
    entries_seen_ += named + ids;
    if (entries_seen_ > rsrc_.size() / 8) {
      Fail("the resource directories overlap: they hold more entries than the table has room for");
    }
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      entries.push_back({rsrc_.U32(first + 8 * i, "a resource entry"),
                         rsrc_.U32(first + 8 * i + 4, "a resource entry")});
    }
    return entries;
  }

  std::uint32_t Subdirectory(const Entry& e, const char* level) const {
    if (!(e.target & kHighBit)) {
      Fail(std::string("a resource ") + level + " entry points at data, not at a directory");
    }
    return e.target & ~kHighBit;
  }

  std::string Name(const Entry& e) const {
    if (e.name & kHighBit) return Utf8(RawResourceName(rsrc_, e.name & ~kHighBit));
    return std::string("#").append(std::to_string(e.name));
  }

  // What copying the entry's identity costs: its name's UTF-16 bytes, if it has a name.
  std::uint64_t CopyCost(const Entry& e) const {
    if (!(e.name & kHighBit)) return 0;
    return 2 * std::uint64_t{rsrc_.U16(e.name & ~kHighBit, "a resource name")};
  }

  ResourceId Id(const Entry& e) const {
    ResourceId id;
    if (e.name & kHighBit) {
      id.named = true;
      id.name = RawResourceName(rsrc_, e.name & ~kHighBit);
    } else {
      id.number = e.name;
    }
    return id;
  }

  // The bytes a data entry describes, located through the section that holds them as the
  // loader maps it, and the entry's code page. Each data entry is looked up once, however many
  // leaves name it. `named` names the resource in errors.
  std::pair<Bytes, std::uint32_t> Data(const Entry& e, const Entry& named) {
    if (e.target & kHighBit) {
      Fail("resource " + Name(named) + ": a language entry points at a directory, not at data");
    }
    const auto known = data_.find(e.target);
    if (known != data_.end()) return known->second;
    const std::uint32_t rva = rsrc_.U32(e.target, "a resource data entry");
    const std::uint32_t size = rsrc_.U32(std::uint64_t{e.target} + 4, "a resource data entry");
    const std::uint32_t codepage = rsrc_.U32(std::uint64_t{e.target} + 8, "a resource data entry");
    std::pair<Bytes, std::uint32_t> found{Bytes(), codepage};
    if (const Section* s = SectionFor(sections_, rva)) {
      if (size > s->Loaded() - std::min<std::uint64_t>(rva - s->rva, s->Loaded())) {
        Fail("resource " + Name(named) + " (" + std::to_string(size) + " bytes at RVA " + Hex(rva) +
             ") runs past the bytes its section has in the file");
      }
      const std::uint64_t offset = std::uint64_t{s->raw_offset} + (rva - s->rva);
      found.first = file_.Slice(offset, size, "a resource's data");
    } else if (size != 0) {  // nothing to read: no section has to hold it
      Fail("resource " + Name(named) + " lies at RVA " + Hex(rva) + ", in no section");
    }
    data_.emplace(e.target, found);
    return found;
  }

 private:
  Reader rsrc_;
  const std::vector<Section>& sections_;
  const Reader& file_;
  std::map<std::uint32_t, std::pair<Bytes, std::uint32_t>> data_;  // data entry: its bytes
  std::set<std::uint32_t> visited_;
  std::uint64_t entries_seen_ = 0;
};

// The headers, the section table and (of every type, or only of RT_RCDATA) the resources.
PeImage ParsePe(const Reader& file, bool all_types, std::string* format, CopyBudget& budget) {
  PeImage image;
  const std::uint32_t pe_at = file.U32(0x3C, "the DOS header");
  if (file.U32(pe_at, "the PE signature") != 0x00004550)
    Fail("no PE signature at offset " + Hex(pe_at));
  const std::uint64_t coff = std::uint64_t{pe_at} + 4;
  const std::uint16_t machine = file.U16(coff, "the COFF header");
  const std::uint16_t section_count = file.U16(coff + 2, "the COFF header");
  image.symbol_table_offset = file.U32(coff + 8, "the COFF header");
  const std::uint16_t optional_size = file.U16(coff + 16, "the COFF header");
  const std::uint64_t opt = coff + 20;
  const std::uint16_t magic = file.U16(opt, "the optional header");
  std::uint64_t dirs;
  if (magic == 0x10B) {
    dirs = 96;
    *format = "PE32 (" + PeMachine(machine) + ")";
  } else if (magic == 0x20B) {
    dirs = 112;
    image.pe32plus = true;
    *format = "PE32+ (" + PeMachine(machine) + ")";
  } else {
    Fail("unknown optional header magic " + Hex(magic) + " (neither PE32 nor PE32+)");
  }
  image.coff_offset = coff;
  image.optional_offset = opt;
  image.directories_offset = opt + dirs;
  image.section_alignment = file.U32(opt + 32, "the optional header");
  image.file_alignment = file.U32(opt + 36, "the optional header");
  image.size_of_headers = file.U32(opt + 60, "the optional header");
  const std::uint32_t dir_count = file.U32(opt + dirs - 4, "the optional header");
  if (optional_size >= dirs) {
    const std::uint64_t fit = (optional_size - dirs) / 8;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>({dir_count, fit, 16}); ++i) {
      image.directories.push_back({file.U32(opt + dirs + 8 * i, "the data directories"),
                                   file.U32(opt + dirs + 8 * i + 4, "the data directories")});
    }
  }

  const std::uint64_t table = opt + optional_size;
  file.Require(table, std::uint64_t{section_count} * 40, "the section table");
  std::vector<Section> sections;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + 40 * i;
    PeSection s;
    s.header_offset = at;
    const Bytes raw_name = file.Slice(at, 8, "a section header");
    s.name.assign(raw_name.begin(), std::find(raw_name.begin(), raw_name.end(), 0));
    s.virtual_size = file.U32(at + 8, "a section header");
    s.rva = file.U32(at + 12, "a section header");
    s.raw_size = file.U32(at + 16, "a section header");
    s.raw_offset = file.U32(at + 20, "a section header");
    s.characteristics = file.U32(at + 36, "a section header");
    if (s.raw_size > 0) file.Require(s.raw_offset, s.raw_size, "a section's bytes");
    const Section mapped{s.rva, s.virtual_size, s.raw_size, s.raw_offset};
    // The loader maps the sections in order, each above the one before: it refuses an image
    // whose sections go back or overlap, and so does this reader.
    if (!sections.empty() && mapped.rva < sections.back().rva + sections.back().Extent()) {
      Fail("section " + s.name + " (RVA " + Hex(s.rva) +
           ") overlaps or comes before the section ahead of it");
    }
    sections.push_back(mapped);
    image.sections.push_back(std::move(s));
  }
  if (image.directories.size() < 3) return image;  // no resources at all
  const std::uint32_t rsrc_rva = image.directories[2].rva;
  const std::uint32_t rsrc_size = image.directories[2].size;
  if (rsrc_rva == 0 && rsrc_size == 0) return image;

  const Section* home = SectionFor(sections, rsrc_rva);
  if (!home || rsrc_rva - home->rva >= home->Loaded())
    Fail("the resource table (RVA " + Hex(rsrc_rva) + ") lies in no section's bytes");
  image.resource_section = static_cast<int>(home - sections.data());
  const std::uint64_t root = std::uint64_t{home->raw_offset} + (rsrc_rva - home->rva);
  const Reader rsrc(
      file.Slice(root, home->Loaded() - (rsrc_rva - home->rva), "the resource table"));

  // The leaves first, each charged with what copying it will cost, then the copies: a file that
  // names one long string from every entry is refused before any of it is copied.
  ResourceTree tree(rsrc, sections, file);
  struct Leaf {
    ResourceTree::Entry type, named, lang;
  };
  std::vector<Leaf> leaves;
  for (const auto& type : tree.Directory(0)) {
    if (!all_types && type.name != kRtRcdata) continue;
    for (const auto& named : tree.Directory(tree.Subdirectory(type, "type"))) {
      for (const auto& lang : tree.Directory(tree.Subdirectory(named, "name"))) {
        budget.Charge(sizeof(PeResource) + tree.CopyCost(type) + tree.CopyCost(named) +
                      tree.CopyCost(lang));
        leaves.push_back({type, named, lang});
      }
    }
  }
  for (const Leaf& leaf : leaves) {
    PeResource r;
    r.type = tree.Id(leaf.type);
    r.name = tree.Id(leaf.named);
    r.language = tree.Id(leaf.lang);
    const auto [data, codepage] = tree.Data(leaf.lang, leaf.named);
    r.bytes = data;
    r.codepage = codepage;
    image.resources.push_back(std::move(r));
  }
  return image;
}

ExeContents ReadPe(const Reader& file, Bytes whole) {
  ExeContents out;
  CopyBudget budget(file.size());
  const PeImage image = ParsePe(file, false, &out.format, budget);
  for (const PeResource& r : image.resources) {
    budget.Charge(3 * r.name.name.size());
    ExePayload p;
    p.name =
        r.name.named ? Utf8(r.name.name) : std::string("#").append(std::to_string(r.name.number));
    const std::uint32_t language = r.language.named ? 0 : r.language.number;
    char lang[16];
    std::snprintf(lang, sizeof lang, "0x%04x", language);
    p.where = std::string("RT_RCDATA, language ") + lang;
    if (!r.bytes.empty()) p.file_offset = static_cast<std::uint64_t>(r.bytes.data() - whole.data());
    p.bytes = r.bytes;
    out.payloads.push_back(std::move(p));
  }
  SortByName(out.payloads);
  return out;
}

// ---------------------------------------------------------------------------------------------
// ELF

constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtStrtab = 3;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::string_view kSymbolPrefix = "updater_payload_";

struct ElfSection {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t addr = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint64_t entsize = 0;
};

std::string ElfMachine(std::uint16_t machine) {
  switch (machine) {
    case 3:
      return "i386";
    case 62:
      return "x86-64";
    case 40:
      return "ARM";
    case 183:
      return "AArch64";
    case 243:
      return "RISC-V";
    default:
      return "machine " + std::to_string(machine);
  }
}

// A string table section, its NULs found in one pass: every name is then found without reading
// the table again, however many symbols share a long one.
class StringTable {
 public:
  StringTable(const Reader& file, const ElfSection& table)
      : bytes_(file.Slice(table.offset, table.size, "a string table")) {
    for (std::size_t i = 0; i < bytes_.size(); ++i)
      if (bytes_[i] == 0) nuls_.push_back(i);
  }

  // The NUL-terminated string at `offset`.
  std::string_view At(std::uint64_t offset) const {
    if (offset >= bytes_.size()) Fail("a symbol or section name lies outside its string table");
    const auto end = std::lower_bound(nuls_.begin(), nuls_.end(), offset);
    if (end == nuls_.end()) Fail("a string runs past the end of its string table");
    return {reinterpret_cast<const char*>(bytes_.data()) + offset,
            static_cast<std::size_t>(*end - offset)};
  }

 private:
  Bytes bytes_;
  std::vector<std::uint64_t> nuls_;
};

ExeContents ReadElf(const Reader& file) {
  const std::uint8_t cls = file.Slice(4, 1, "the ELF header")[0];
  const std::uint8_t data = file.Slice(5, 1, "the ELF header")[0];
  if (cls != 1 && cls != 2) Fail("unknown ELF class " + std::to_string(cls));
  if (data != 1) Fail("not a little-endian ELF file");
  const bool wide = cls == 2;
  const std::uint16_t machine = file.U16(18, "the ELF header");
  const std::uint64_t shoff =
      wide ? file.U64(0x28, "the ELF header") : file.U32(0x20, "the ELF header");
  const std::uint16_t shentsize = file.U16(wide ? 0x3A : 0x2E, "the ELF header");
  const std::uint16_t shnum = file.U16(wide ? 0x3C : 0x30, "the ELF header");
  const std::uint16_t shstrndx = file.U16(wide ? 0x3E : 0x32, "the ELF header");
  ExeContents out;
  out.format = std::string(wide ? "ELF64" : "ELF32") + " (" + ElfMachine(machine) + ")";
  if (shoff == 0 || shnum == 0) Fail("the ELF file has no section table");
  if (shentsize < (wide ? 64 : 40))
    Fail("ELF section headers of " + std::to_string(shentsize) + " bytes are too small");
  file.Require(shoff, std::uint64_t{shnum} * shentsize, "the ELF section table");

  std::vector<ElfSection> sections;
  for (std::uint32_t i = 0; i < shnum; ++i) {
    const std::uint64_t at = shoff + std::uint64_t{i} * shentsize;
    ElfSection s;
    s.name = file.U32(at, "a section header");
    s.type = file.U32(at + 4, "a section header");
    if (wide) {
      s.addr = file.U64(at + 16, "a section header");
      s.offset = file.U64(at + 24, "a section header");
      s.size = file.U64(at + 32, "a section header");
      s.link = file.U32(at + 40, "a section header");
      s.entsize = file.U64(at + 56, "a section header");
    } else {
      s.addr = file.U32(at + 12, "a section header");
      s.offset = file.U32(at + 16, "a section header");
      s.size = file.U32(at + 20, "a section header");
      s.link = file.U32(at + 24, "a section header");
      s.entsize = file.U32(at + 36, "a section header");
    }
    if (s.type != kShtNobits && s.type != 0) file.Require(s.offset, s.size, "a section's bytes");
    sections.push_back(s);
  }
  CopyBudget budget(file.size());
  std::optional<StringTable> section_names;
  if (shstrndx < sections.size() && sections[shstrndx].type == kShtStrtab)
    section_names.emplace(file, sections[shstrndx]);
  const auto section_name = [&](const ElfSection& s) -> std::string {
    if (!section_names) return "?";
    const std::string_view name = section_names->At(s.name);
    budget.Charge(name.size());
    return std::string(name);
  };

  const ElfSection* symtab = nullptr;
  for (const ElfSection& s : sections) {
    if (s.type == kShtSymtab) symtab = &s;
  }
  if (!symtab) Fail("the ELF file has no symbol table (stripped?): its payloads cannot be found");
  if (symtab->link >= sections.size() || sections[symtab->link].type != kShtStrtab) {
    Fail("the ELF symbol table names no string table");
  }
  const StringTable strtab(file, sections[symtab->link]);
  const std::uint64_t symsize = wide ? 24 : 16;
  if (symtab->entsize != symsize)
    Fail("ELF symbols of " + std::to_string(symtab->entsize) + " bytes are not of this class");

  struct Symbol {
    std::uint16_t shndx = 0;
    std::uint64_t value = 0;
    bool set = false;
  };
  std::map<std::string, std::pair<Symbol, Symbol>> found;  // name: (start, end)
  for (std::uint64_t i = 0; i < symtab->size / symsize; ++i) {
    const std::uint64_t at = symtab->offset + i * symsize;
    const std::string_view sym = strtab.At(file.U32(at, "a symbol"));
    if (sym.substr(0, kSymbolPrefix.size()) != kSymbolPrefix) continue;
    budget.Charge(2 * sym.size());  // copied as a name, and compared with the others
    const std::string_view rest = sym.substr(kSymbolPrefix.size());
    const bool is_start = rest.size() > 6 && rest.substr(rest.size() - 6) == "_start";
    const bool is_end = rest.size() > 4 && rest.substr(rest.size() - 4) == "_end";
    if (!is_start && !is_end) continue;
    const std::string name(rest.substr(0, rest.size() - (is_start ? 6 : 4)));
    Symbol s;
    s.shndx = file.U16(at + (wide ? 6 : 14), "a symbol");
    s.value = wide ? file.U64(at + 8, "a symbol") : file.U32(at + 4, "a symbol");
    s.set = true;
    Symbol& target = is_start ? found[name].first : found[name].second;
    if (target.set) Fail("the symbol " + std::string(sym) + " is defined twice");
    target = s;
  }

  for (const auto& [name, pair] : found) {
    const auto& [start, end] = pair;
    const std::string sym = std::string(kSymbolPrefix) + name;
    if (!start.set || !end.set) {
      Fail("payload " + name + ": " + sym + (start.set ? "_end" : "_start") + " is missing");
    }
    if (start.shndx != end.shndx || start.shndx == 0 || start.shndx >= sections.size()) {
      Fail("payload " + name + ": its start and end symbols are not in one section of the file");
    }
    const ElfSection& s = sections[start.shndx];
    if (s.type == kShtNobits)
      Fail("payload " + name + " lies in a section without bytes in the file");
    if (start.value < s.addr || end.value < start.value || end.value - s.addr > s.size) {
      Fail("payload " + name + " (" + Hex(start.value) + ".." + Hex(end.value) +
           ") lies outside its section " + section_name(s));
    }
    ExePayload p;
    p.name = name;
    p.where = "section " + section_name(s);
    p.file_offset = s.offset + (start.value - s.addr);
    p.bytes = file.Slice(p.file_offset, end.value - start.value, "a payload's bytes");
    out.payloads.push_back(std::move(p));
  }
  SortByName(out.payloads);
  return out;
}

}  // namespace

ExeContents ReadExePayloads(std::span<const std::uint8_t> bytes) {
  const Reader file(bytes);
  if (file.Has(0, 4) && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
    return ReadElf(file);
  }
  if (file.Has(0, 2) && bytes[0] == 'M' && bytes[1] == 'Z') return ReadPe(file, bytes);
  Fail("not an executable this tool reads (neither a PE file nor an ELF file)");
}

PeImage ReadPeImage(std::span<const std::uint8_t> bytes) {
  const Reader file(bytes);
  if (!(file.Has(0, 2) && bytes[0] == 'M' && bytes[1] == 'Z')) {
    Fail("not a Windows executable (no MZ header)");
  }
  std::string format;
  CopyBudget budget(bytes.size());
  return ParsePe(file, true, &format, budget);
}

}  // namespace pe
