// The reader of executables on small real PE and ELF files of ours
// (tests/fuzz/corpus_exe_payloads), the Linux updater of this build, and damaged copies of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "payload/packer.h"
#include "payload/payload_digest.h"
#include "pe/exe_payloads.h"
#include "tests/pe/exe_samples.h"

namespace {

using namespace test_bytes;
using pe::ExeFormatError;
using pe::ReadExePayloads;

// The file offset of the ELF64 section header of the first section of `type`.
std::size_t Elf64Section(const Bytes& elf, std::uint32_t type) {
  const std::size_t shoff = Get(elf, 0x28, 8);
  for (std::size_t i = 0; i < Get(elf, 0x3C, 2); ++i) {
    if (Get(elf, shoff + 64 * i + 4, 4) == type) return shoff + 64 * i;
  }
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

// The file offset of ELF64 symbol `name`.
std::size_t Elf64Symbol(const Bytes& elf, const std::string& name) {
  const std::size_t symtab = Elf64Section(elf, 2);
  const std::size_t strtab = Get(elf, 0x28, 8) + 64 * Get(elf, symtab + 40, 4);
  const std::size_t strings = Get(elf, strtab + 24, 8);
  for (std::size_t s = Get(elf, symtab + 24, 8), end = s + Get(elf, symtab + 32, 8); s < end;
       s += 24) {
    if (std::strcmp(reinterpret_cast<const char*>(&elf[strings + Get(elf, s, 4)]), name.c_str()) ==
        0) {
      return s;
    }
  }
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

std::string Message(const Bytes& file) {
  try {
    ReadExePayloads(file);
  } catch (const ExeFormatError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ExePayloads, ReadsOurSmallExecutablesOfEveryKind) {
  const std::vector<std::pair<const char*, std::string>> formats = {
      {"pe32.exe", "PE32 (i386)"},
      {"pe32plus.exe", "PE32+ (x86-64)"},
      {"elf64", "ELF64 (x86-64)"},
      {"elf32", "ELF32 (i386)"}};
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(Seed(name));
    ASSERT_FALSE(file.empty());
    const pe::ExeContents exe = ReadExePayloads(file);
    EXPECT_EQ(exe.format, format);
    ASSERT_EQ(exe.payloads.size(), 2u);
    EXPECT_EQ(exe.payloads[0].name, "DAT2");
    EXPECT_EQ(exe.payloads[1].name, "OGG2");
    for (const auto& p : exe.payloads) {
      EXPECT_EQ(p.bytes.data(), file.data() + p.file_offset);
    }
    EXPECT_TRUE(Decode(exe.payloads[0].bytes) == SeedDat2());
    EXPECT_TRUE(Decode(exe.payloads[1].bytes) == SeedOgg2());
  }
}

TEST(ExePayloads, ReadsTheLinuxUpdaterOfThisBuild) {
  if (std::string(LINUX_UPDATER).empty()) GTEST_SKIP() << "this build has no Linux updater";
  const Bytes file = ReadFile(LINUX_UPDATER);
  const pe::ExeContents exe = ReadExePayloads(file);
  // By name: DAT2, the digest record, OGG2.
  ASSERT_EQ(exe.payloads.size(), 3u);
  EXPECT_EQ(exe.payloads[0].where, "section .rodata");
  const Bytes dat2 = ReadFile(UPDATER_DAT2_SOURCE);
  const Bytes ogg2 = ReadFile(UPDATER_OGG2_SOURCE);
  EXPECT_TRUE(Decode(exe.payloads[0].bytes) == dat2);
  EXPECT_TRUE(Decode(exe.payloads[2].bytes) == ogg2);
  // The record the build embedded holds the sources' lengths and digests.
  ASSERT_EQ(exe.payloads[1].name, payload::kDigestResourceName);
  const auto record = payload::ParseDigestRecord(exe.payloads[1].bytes);
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->size(), 2u);
  EXPECT_EQ((*record)[0].name, "DAT2");
  EXPECT_EQ((*record)[0].decoded_length, dat2.size());
  EXPECT_EQ((*record)[0].digest, payload::DigestOf(dat2));
  EXPECT_EQ((*record)[1].name, "OGG2");
  EXPECT_EQ((*record)[1].decoded_length, ogg2.size());
  EXPECT_EQ((*record)[1].digest, payload::DigestOf(ogg2));
}

// Every proper prefix of a file is refused: the PE files end with their last section's bytes and
// the ELF files with their section table, which the reader checks before anything else. Each
// prefix is copied into a buffer of its own size, so an overread would leave it.
TEST(ExePayloads, EveryTruncationIsRefused) {
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(Seed(name));
    for (std::size_t n = 0; n < file.size(); ++n) {
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_THROW(ReadExePayloads(prefix), ExeFormatError) << "prefix of " << n << " bytes";
    }
  }
  if (!std::string(LINUX_UPDATER).empty()) {
    const Bytes file = ReadFile(LINUX_UPDATER);
    const std::span<const std::uint8_t> all(file);
    for (std::size_t n = 0; n < file.size(); n += file.size() / 97 + 1) {
      EXPECT_THROW(ReadExePayloads(all.first(n)), ExeFormatError) << "updater prefix of " << n;
    }
    EXPECT_THROW(ReadExePayloads(all.first(file.size() - 1)), ExeFormatError);
  }
}

TEST(ExePayloads, HandMadePeIsReadAsBuilt) {
  const Bytes payload = payload::PackPayload(Bytes(300, 'q'));
  const Bytes pe = MakePe(payload);
  const pe::ExeContents exe = ReadExePayloads(pe);
  EXPECT_EQ(exe.format, "PE32 (i386)");
  ASSERT_EQ(exe.payloads.size(), 1u);
  EXPECT_EQ(exe.payloads[0].name, "DAT2");
  EXPECT_EQ(exe.payloads[0].where, "RT_RCDATA, language 0x0411");
  EXPECT_EQ(exe.payloads[0].file_offset, kRsrc + 0x70);
  EXPECT_TRUE(Bytes(exe.payloads[0].bytes.begin(), exe.payloads[0].bytes.end()) == payload);
}

struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  const char* message;  // a part of the error
};

TEST(ExePayloads, DamagedPeIsRefusedWithItsReason) {
  const std::vector<Damage> cases = {
      {"DOS header's PE offset past the end", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFF00u); },
       "the PE signature at offset 0xffffff00 (4 bytes) lies outside the file"},
      {"no PE signature", [](Bytes& b) { b[0x40] = 'X'; }, "no PE signature"},
      {"unknown optional header", [](Bytes& b) { Put16(b, kOpt, 0x107); },
       "unknown optional header magic 0x107"},
      {"more sections than the file holds", [](Bytes& b) { Put16(b, 0x46, 0xFFFF); },
       "the section table"},
      {"section bytes past the end", [](Bytes& b) { Put32(b, kSectionHeader + 20, 0x7FFFFF00); },
       "a section's bytes at offset 0x7fffff00"},
      {"resource table in no section", [](Bytes& b) { Put32(b, kOpt + 96 + 16, 0x9000); },
       "the resource table (RVA 0x9000) lies in no section's bytes"},
      {"type entry pointing outside the table",
       [](Bytes& b) { Put32(b, kRsrc + 0x14, 0x80000000u | 0x7FFF0); },
       "a resource directory at offset 0x7fffc"},
      {"directory claiming 131070 entries",
       [](Bytes& b) {
         Put16(b, kRsrc + 0x18 + 12, 0xFFFF);
         Put16(b, kRsrc + 0x18 + 14, 0xFFFF);
       },
       "a resource directory's entries at offset 0x28 (1048560 bytes) lies outside the file"},
      {"name string outside the table", [](Bytes& b) { Put32(b, kRsrc + 0x28, 0x80FFFFF0u); },
       "a resource name at offset 0xfffff0"},
      {"data entry outside the table", [](Bytes& b) { Put32(b, kRsrc + 0x44, 0x7FFFFF00); },
       "a resource data entry at offset 0x7fffff00"},
      {"data in no section", [](Bytes& b) { Put32(b, kRsrc + 0x48, 0x50000); },
       "resource DAT2 lies at RVA 0x50000, in no section"},
      {"data running past its section", [](Bytes& b) { Put32(b, kRsrc + 0x4C, 0x10000); },
       "resource DAT2 (65536 bytes at RVA 0x1070) runs past the bytes its section has in the file"},
      {"type entry pointing at data", [](Bytes& b) { Put32(b, kRsrc + 0x14, 0x48); },
       "a resource type entry points at data, not at a directory"},
      {"language entry pointing at a directory",
       [](Bytes& b) { Put32(b, kRsrc + 0x44, 0x80000000u | 0x30); },
       "resource DAT2: a language entry points at a directory, not at data"},
      {"loop: type entry pointing at the root",
       [](Bytes& b) { Put32(b, kRsrc + 0x14, 0x80000000u); },
       "the resource tree has a loop: the directory at offset 0x0 is reached a second time"},
      {"loop: name entry pointing at its own directory",
       [](Bytes& b) { Put32(b, kRsrc + 0x2C, 0x80000000u | 0x18); },
       "the resource tree has a loop: the directory at offset 0x18 is reached a second time"},
      {"not an executable", [](Bytes& b) { b[0] = 'Z'; }, "neither a PE file nor an ELF file"},
  };
  const Bytes good = MakePe(payload::PackPayload(Bytes(300, 'q')));
  for (const Damage& c : cases) {
    Bytes pe = good;
    c.apply(pe);
    EXPECT_NE(Message(pe).find(c.message), std::string::npos) << c.what << ": " << Message(pe);
  }
}

TEST(ExePayloads, DamagedElfIsRefusedWithItsReason) {
  const std::vector<Damage> cases = {
      {"section table past the end", [](Bytes& b) { Put64(b, 0x28, 0xFFFFFFFF00ull); },
       "the ELF section table at offset 0xffffffff00"},
      {"no section table", [](Bytes& b) { Put16(b, 0x3C, 0); },
       "the ELF file has no section table"},
      {"stripped", [](Bytes& b) { Put32(b, Elf64Section(b, 2) + 4, 1); },
       "the ELF file has no symbol table (stripped?)"},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, "not a little-endian ELF file"},
      {"unknown class", [](Bytes& b) { b[4] = 7; }, "unknown ELF class 7"},
      {"symbol table's bytes past the end",
       [](Bytes& b) { Put64(b, Elf64Section(b, 2) + 24, 0xFFFFFFFF00ull); },
       "a section's bytes at offset 0xffffffff00"},
      {"string table's index out of range",
       [](Bytes& b) { Put32(b, Elf64Section(b, 2) + 40, 999); },
       "the ELF symbol table names no string table"},
      {"an end symbol missing",
       [](Bytes& b) {
         const std::size_t strtab = Get(b, 0x28, 8) + 64 * Get(b, Elf64Section(b, 2) + 40, 4);
         const std::size_t at = Get(b, strtab + 24, 8);
         const std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
         b.at(at + s.find(std::string("updater_payload_OGG2_end") + '\0') + 23) = 'X';
       },
       "payload OGG2: updater_payload_OGG2_end is missing"},
      {"end symbol beyond its section",
       [](Bytes& b) { Put64(b, Elf64Symbol(b, "updater_payload_DAT2_end") + 8, 0x7FFFFFFF); },
       "payload DAT2 ("},
      {"end before start",
       [](Bytes& b) {
         const std::size_t start = Elf64Symbol(b, "updater_payload_DAT2_start");
         Put64(b, Elf64Symbol(b, "updater_payload_DAT2_end") + 8, Get(b, start + 8, 8) - 1);
       },
       "lies outside its section .rodata"},
      {"start and end in different sections",
       [](Bytes& b) { Put16(b, Elf64Symbol(b, "updater_payload_DAT2_end") + 6, 1); },
       "payload DAT2: its start and end symbols are not in one section of the file"},
      {"symbol name outside its string table",
       [](Bytes& b) { Put32(b, Elf64Symbol(b, "updater_payload_OGG2_start"), 0x7FFFFFF0); },
       "a symbol or section name lies outside its string table"},
  };
  const Bytes good = ReadFile(Seed("elf64"));
  ASSERT_NO_THROW(ReadExePayloads(good));
  for (const Damage& c : cases) {
    Bytes elf = good;
    c.apply(elf);
    EXPECT_NE(Message(elf).find(c.message), std::string::npos) << c.what << ": " << Message(elf);
  }
}

// Files made to cost the reader far more than their size: one long name named by every entry,
// one data entry named by every leaf, one long symbol name shared by every symbol. Each is
// refused with its reason or read as it is; time and memory stay a small multiple of the file
// (measured in docs/testing.md, with the crafted files of the reader's fuzzing seeds).
TEST(ExePayloads, FilesThatRepeatOneThingAreRefusedOrReadOnce) {
  // 4,000 entries naming one string of 32,000 units: 256 MB of copies in a 192 KB file.
  const Bytes names = PeAround(RepeatingResources(4000, 32000, {}));
  EXPECT_NE(Message(names).find("repeat far more than a file of its size can hold"),
            std::string::npos)
      << Message(names);

  // 1,000 leaves naming one container: read, every payload the same bytes of the file.
  const Bytes container = payload::PackPayload(Bytes(100000, 'z'));
  const Bytes shared = PeAround(RepeatingResources(1000, 0, container));
  const pe::ExeContents exe = ReadExePayloads(shared);
  ASSERT_EQ(exe.payloads.size(), 1000u);
  for (const pe::ExePayload& p : exe.payloads) {
    EXPECT_EQ(p.bytes.data(), exe.payloads[0].bytes.data());
    EXPECT_EQ(p.bytes.size(), container.size());
  }

  // 20,000 symbols naming one string of 1 MiB that is not a payload's: no payloads.
  const Bytes elf = ElfWithOneLongName(20000, 1u << 20);
  EXPECT_TRUE(ReadExePayloads(elf).payloads.empty());
}

}  // namespace
