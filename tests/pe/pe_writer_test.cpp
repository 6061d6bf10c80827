// The resource writer on the small real PE files of tests/fuzz/corpus_exe_payloads, hostile and
// damaged copies of them, and the version record editor on a record made here.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pe/exe_payloads.h"
#include "pe/pe_resources_writer.h"
#include "pe/version_resource.h"
#include "tests/pe/exe_samples.h"

namespace {

using namespace test_bytes;

// A resource's identity and bytes, comparable.
using Flat = std::tuple<bool, std::uint32_t, std::u16string, bool, std::uint32_t, std::u16string,
                        std::uint32_t, std::uint32_t, std::string>;
std::set<Flat> Flatten(const std::vector<pe::PeResource>& resources) {
  std::set<Flat> out;
  for (const auto& r : resources) {
    out.insert({r.type.named, r.type.number, r.type.name, r.name.named, r.name.number, r.name.name,
                r.language.number, r.codepage, std::string(r.bytes.begin(), r.bytes.end())});
  }
  return out;
}

pe::ResourceId Named(const std::u16string& name) {
  pe::ResourceId id;
  id.named = true;
  id.name = name;
  return id;
}

// ---------------------------------------------------------------------------------------------
// The writer

TEST(PeResourcesWriter, KeepsEveryResourceAndSetsTheHeaders) {
  for (const char* seed : {"pe32.exe", "pe32plus.exe"}) {
    SCOPED_TRACE(seed);
    const Bytes file = ReadFile(Seed(seed));
    const pe::PeImage image = pe::ReadPeImage(file);
    // The linker's checksum is the one computed here.
    const std::uint64_t checksum_at = image.optional_offset + 64;
    EXPECT_EQ(pe::PeChecksum(file, checksum_at), Get32(file, checksum_at));

    // Rewritten as they are, and with two more (one much larger than the section was).
    std::vector<pe::PeResource> resources = image.resources;
    const Bytes big(5000, 0xAB);
    const Bytes small = {1, 2, 3};
    pe::PeResource extra;
    extra.type.number = 10;
    extra.name = Named(u"EXTRA");
    extra.language.number = 0x411;
    extra.codepage = 65001;
    extra.bytes = big;
    resources.push_back(extra);
    extra.type = Named(u"MYTYPE");
    extra.name = pe::ResourceId{};
    extra.name.number = 7;
    extra.bytes = small;
    resources.push_back(extra);

    for (const auto& set : {image.resources, resources}) {
      const Bytes out = pe::RewritePeResources(file, image, set);
      const pe::PeImage again = pe::ReadPeImage(out);
      EXPECT_TRUE(Flatten(again.resources) == Flatten(set));
      EXPECT_EQ(Get32(out, checksum_at), pe::PeChecksum(out, checksum_at));
      const pe::PeSection& rsrc = again.sections.at(again.resource_section);
      EXPECT_EQ(out.size(), std::size_t{rsrc.raw_offset} + rsrc.raw_size);
      EXPECT_EQ(rsrc.raw_size % again.file_alignment, 0u);
      // The section and the resource directory end where the last resource's bytes end, as the
      // linker lays them out (the checksum and identical output from every maker depend on it).
      std::size_t data_end = 0;
      for (const pe::PeResource& r : again.resources)
        data_end = std::max<std::size_t>(data_end, r.bytes.data() + r.bytes.size() - out.data());
      EXPECT_EQ(rsrc.virtual_size, data_end - rsrc.raw_offset);
      EXPECT_EQ(Get32(out, again.directories_offset + 8 * 2 + 4), rsrc.virtual_size);
      const std::uint32_t image_size = Get32(out, image.optional_offset + 56);
      EXPECT_EQ(image_size % again.section_alignment, 0u);
      EXPECT_GE(image_size, rsrc.rva + rsrc.virtual_size);
      EXPECT_LT(image_size - again.section_alignment, rsrc.rva + rsrc.virtual_size);
      // Everything between the headers and the resource section is the stub's.
      for (std::size_t at = again.size_of_headers; at < rsrc.raw_offset; ++at)
        ASSERT_EQ(out[at], file[at]) << at;
      // The payloads are still found and decode as before; a second rewrite changes nothing.
      const pe::ExeContents exe = pe::ReadExePayloads(out);
      EXPECT_EQ(Decode(exe.payloads.at(0).bytes),
                Decode(pe::ReadExePayloads(file).payloads[0].bytes));
      EXPECT_EQ(pe::RewritePeResources(out, again, again.resources), out);
    }
  }
}

// The section is padded to the header's alignments: words outside the format's rule (one a
// fuzzer found asked for a 4 GiB section) are refused before anything is sized by them.
TEST(PeResourcesWriter, RefusesAlignmentsOutsideTheFormat) {
  const Bytes good = ReadFile(Seed("pe32.exe"));
  const pe::PeImage image = pe::ReadPeImage(good);
  const std::uint64_t section_at = image.optional_offset + 32, file_at = image.optional_offset + 36;
  const struct {
    std::uint32_t section, file;
  } cases[] = {{0x1000, 0},          {0x1000, 0x300}, {0x20000, 0x20000},
               {0x1000, 0x80000000}, {0x1800, 0x200}, {0x100, 0x200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.section) + " / " + std::to_string(c.file));
    Bytes file = good;
    Put32(file, section_at, c.section);
    Put32(file, file_at, c.file);
    const pe::PeImage changed = pe::ReadPeImage(file);
    EXPECT_THROW(pe::RewritePeResources(file, changed, changed.resources), pe::ExeFormatError);
  }
}

// Layouts the writer cannot write are refused with their reason, never by another exception nor
// by a file written wrong: a resource section, the only one, that starts inside the headers it
// patches (the raw offset of a section read from a hostile file), and directories whose entry
// counts do not fit their 16-bit fields once the resources are merged.
TEST(PeResourcesWriter, RefusesLayoutsItCannotWrite) {
  const Bytes file = PeAround(RepeatingResources(1, 0, {1, 2, 3}));
  const pe::PeImage good = pe::ReadPeImage(file);
  const auto many = [&](std::size_t count, bool named) {
    std::vector<pe::PeResource> out = good.resources;
    pe::PeResource r;
    r.type.number = 10;
    r.language.number = 0x411;
    for (std::size_t i = 0; i < count; ++i) {
      if (named) {
        r.name = Named(u"N" + std::u16string(1, static_cast<char16_t>(0x4E00 + i % 20000)) +
                       std::u16string(1, static_cast<char16_t>(0x4E00 + i / 20000)));
      } else {
        r.name.number = static_cast<std::uint32_t>(i + 1000);
      }
      out.push_back(r);
    }
    return out;
  };
  const auto at_offset = [&](std::uint32_t raw_offset) {
    pe::PeImage image = good;
    pe::PeSection& rsrc = image.sections.at(static_cast<std::size_t>(image.resource_section));
    rsrc.raw_offset = raw_offset;
    rsrc.raw_size = static_cast<std::uint32_t>(file.size() - raw_offset);
    return image;
  };
  const struct {
    const char* what;
    pe::PeImage image;
    std::vector<pe::PeResource> resources;
    const char* message;
  } cases[] = {
      {"resources inside the headers", at_offset(0x100), good.resources,
       "starts inside the headers"},
      {"resources at offset 0", at_offset(0), good.resources, "starts inside the headers"},
      {"70,000 numbered names", good, many(70000, false), "more than 65,535"},
      {"65,536 named names", good, many(65536, true), "more than 65,535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      pe::RewritePeResources(file, c.image, c.resources);
      ADD_FAILURE() << "written";
    } catch (const pe::ExeFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a format error: " << e.what();
    }
  }
}

TEST(PeResourcesWriter, RefusesTwoResourcesOfOneIdentity) {
  const Bytes file = ReadFile(Seed("pe32.exe"));
  const pe::PeImage image = pe::ReadPeImage(file);
  std::vector<pe::PeResource> twice = image.resources;
  twice.push_back(image.resources.at(0));
  EXPECT_THROW(pe::RewritePeResources(file, image, twice), pe::ExeFormatError);
}

// Leaves that shared one data entry are written with one copy of its bytes, however many there
// are: the section grows with the bytes, not with how often they are named.
TEST(PeResourcesWriter, WritesSharedBytesOnce) {
  const Bytes data(4096, 0x5A);
  const Bytes file = PeAround(RepeatingResources(200, 0, data));
  const pe::PeImage image = pe::ReadPeImage(file);
  ASSERT_EQ(image.resources.size(), 200u);
  const Bytes out = pe::RewritePeResources(file, image, image.resources);
  EXPECT_LT(out.size(), file.size() + 2 * data.size());
  EXPECT_EQ(Flatten(pe::ReadPeImage(out).resources), Flatten(image.resources));
}

// ---------------------------------------------------------------------------------------------
// The version record

void Block(Bytes& out, const std::u16string& key, std::uint16_t type, const Bytes& value,
           std::uint16_t value_units, const std::vector<Bytes>& children) {
  const std::size_t start = out.size();
  out.resize(start + 6);
  Put16(out, start + 2, value_units);
  Put16(out, start + 4, type);
  for (char16_t c : key)
    out.insert(out.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  out.insert(out.end(), {0, 0});
  while ((out.size() - start) % 4) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    while ((out.size() - start) % 4) out.push_back(0);
    out.insert(out.end(), child.begin(), child.end());
  }
  Put16(out, start, static_cast<std::uint32_t>(out.size() - start));
}
Bytes Utf16z(const std::string& s) {
  Bytes b;
  for (char c : s) b.insert(b.end(), {static_cast<std::uint8_t>(c), 0});
  b.insert(b.end(), {0, 0});
  return b;
}
Bytes StringValue(const std::u16string& key, const std::string& text) {
  Bytes b;
  Block(b, key, 1, Utf16z(text), static_cast<std::uint16_t>(text.size() + 1), {});
  return b;
}
Bytes VersionRecord(const std::string& file_version) {
  Bytes fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x10000);
  Put32(fixed, 8, 0x10000);  // 1.0
  Put32(fixed, 16, 0x10000);
  Bytes table, info, translation, var, root;
  Block(table, u"041104B0", 1, {}, 0,
        {StringValue(u"CompanyName", "QUILBO"), StringValue(u"FileVersion", file_version),
         StringValue(u"ProductVersion", file_version)});
  Block(info, u"StringFileInfo", 1, {}, 0, {table});
  Block(translation, u"Translation", 0, {0x11, 0x04, 0xB0, 0x04}, 4, {});
  Block(var, u"VarFileInfo", 1, {}, 0, {translation});
  Block(root, u"VS_VERSION_INFO", 0, fixed, 52, {info, var});
  return root;
}

TEST(VersionRecord, SetsTheFixedAndTheTextVersions) {
  const Bytes before = VersionRecord("1.0.0.0");
  const Bytes after = pe::SetVersion(before, {2, 10, 65535});
  Bytes expected = VersionRecord("2.10.65535.0");
  Put32(expected, 40 + 8, 2u << 16 | 10);  // file version, fixed part at 40
  Put32(expected, 40 + 12, 65535u << 16);
  Put32(expected, 40 + 16, 2u << 16 | 10);  // product version
  Put32(expected, 40 + 20, 65535u << 16);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(pe::SetVersion(before, {1, 0, 0}), before);  // the same version: the same bytes
}

TEST(VersionRecord, RefusesDamagedRecords) {
  Bytes record = VersionRecord("1.0.0.0");
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {{"longer than the record", 0, 0xFFFF},
               {"a key without its end", 0, 8},
               {"no fixed information", 40, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = record;
    if (c.at == 40)
      Put32(bad, c.at, c.value);
    else
      Put16(bad, c.at, c.value);
    EXPECT_THROW(pe::SetVersion(bad, {1, 2, 3}), pe::VersionRecordError);
  }
}

}  // namespace
