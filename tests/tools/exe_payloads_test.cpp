// Reading the payloads out of built executables: small real PE and ELF files of ours
// (tests/fuzz/corpus_exe_payloads), the Linux updater of this build, and damaged copies of them;
// then payloadtool inspect / extract run on such files as a user would.

#include "tools/exe_payloads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "payload/decoder.h"
#include "payload/packer.h"
#include "payload/payload_digest.h"
#include "payload/streams.h"
#include "tests/tools/byte_file.h"
#include "tools/sha256.h"

namespace {

namespace fs = std::filesystem;
using test_bytes::Bytes;
using tools::ExeFormatError;
using tools::ReadExePayloads;

using test_bytes::Put16;
using test_bytes::Put32;
using test_bytes::ReadFile;
using test_bytes::WriteFile;
// Stores the low byte first: 0x0102 becomes 02 01 and six zero bytes. at() throws if the field
// does not fit in the buffer.
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reads a little-endian number of up to 8 bytes from its last byte down: for 34 12 with size 2, v
// is 0x12 and then 0x1234.
std::uint64_t Get(const Bytes& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// What make_exe_seeds.sh packs into every seed.
Bytes SeedDat2() {
  // Six lines of 38 bytes, 228 in all, alike except for one digit. The text must equal what the
  // seeds hold byte for byte.
  std::string text;
  for (int i = 1; i <= 6; ++i) {
    text += "seed payload DAT2, line " + std::to_string(i) + " of the text\n";
  }
  return Bytes(text.begin(), text.end());
}
// The multiplier is odd, so the 64 values (13, 180, 91, ...) are all different and the data holds
// no repeated byte.
Bytes SeedOgg2() {
  Bytes b;
  for (int i = 0; i < 64; ++i) b.push_back(static_cast<std::uint8_t>((i * 167 + 13) % 256));
  return b;
}

// The suffix matters: the JSON test takes a name with ".exe" for a Windows file and the others for
// Linux ones.
const char* const kSeeds[] = {"pe32.exe", "pe32plus.exe", "elf64", "elf32"};
fs::path Seed(const char* name) { return fs::path(EXE_SEEDS_DIR) / name; }

// Decodes a found payload the way the updater would.
Bytes Decode(std::span<const std::uint8_t> container) {
  payload::MemorySource source(container);
  payload::VectorSink sink;
  // Throws when the container does not decode; LiteralOffset depends on this to reject a changed
  // byte.
  payload::DecodePayload(source, sink);
  return sink.bytes;
}

// ---------------------------------------------------------------------------------------------
// A hand-made PE32 with one section, .rsrc (RVA 0x1000, file offset 0x200), whose resource tree
// holds one RCDATA resource "DAT2". Offsets inside .rsrc:
//   0x00 root directory, one ID entry at 0x10: type 10 -> name directory 0x18
//   0x18 name directory, one named entry at 0x28: name string 0x60 -> language directory 0x30
//   0x30 language directory, one ID entry at 0x40: language 0x0411 -> data entry 0x48
//   0x48 data entry: the payload's RVA and size
//   0x60 the name "DAT2" (count, then UTF-16LE)
//   0x70 the payload
constexpr std::size_t kRsrc = 0x200;  // file offset of .rsrc
// Different from the file offset on purpose of the layout: a reader has to translate RVA 0x1070
// into file offset 0x270 to find the payload.
constexpr std::uint32_t kRsrcRva = 0x1000;
// The PE signature at 0x40 takes 4 bytes and the file header 20, which gives 0x58. The section
// table follows the 224 bytes of the optional header, at 0x58 + 0xE0 = 0x138.
constexpr std::size_t kOpt = 0x58;  // optional header
constexpr std::size_t kSectionHeader = 0x138;

// Builds the section first, because the headers record its size, and appends it last, so the file
// ends with the section's final byte. Fields not set here stay zero.
Bytes MakePe(const Bytes& payload) {
  Bytes rsrc(0x70 + payload.size());
  // A directory header has 16 bytes and ends with two counts: named entries at 12 and ID entries
  // at 14. The entries, 8 bytes each, follow it.
  Put16(rsrc, 0x00 + 14, 1);
  Put32(rsrc, 0x10, 10);
  // The high bit marks the target as another directory; the rest is an offset from the start of
  // .rsrc, not from the start of the file.
  Put32(rsrc, 0x14, 0x80000000u | 0x18);
  Put16(rsrc, 0x18 + 12, 1);
  // In the first half of an entry the high bit means a name string at that offset instead of a
  // numeric ID.
  Put32(rsrc, 0x28, 0x80000000u | 0x60);
  Put32(rsrc, 0x2C, 0x80000000u | 0x30);
  Put16(rsrc, 0x30 + 14, 1);
  Put32(rsrc, 0x40, 0x411);
  // Without the high bit the target is a data entry, which ends the path through the tree.
  Put32(rsrc, 0x44, 0x48);
  // Unlike the offsets above, a data entry holds an RVA, here 0x1070.
  Put32(rsrc, 0x48, kRsrcRva + 0x70);
  Put32(rsrc, 0x4C, static_cast<std::uint32_t>(payload.size()));
  // The count is in characters: 4 of them take the 8 bytes from 0x62 to 0x69, which leaves the
  // payload's start at 0x70 free.
  Put16(rsrc, 0x60, 4);
  // Writes only the low byte of each UTF-16 character; the high byte is already zero.
  for (int i = 0; i < 4; ++i) rsrc[0x62 + 2 * i] = static_cast<std::uint8_t>("DAT2"[i]);
  std::copy(payload.begin(), payload.end(), rsrc.begin() + 0x70);

  Bytes pe(kRsrc);
  pe[0] = 'M';
  pe[1] = 'Z';
  // The DOS header gives the offset of the PE signature at 0x3C.
  Put32(pe, 0x3C, 0x40);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  Put16(pe, 0x44, 0x14C);     // i386
  Put16(pe, 0x44 + 2, 1);     // one section
  Put16(pe, 0x44 + 16, 224);  // optional header size
  Put16(pe, kOpt, 0x10B);     // PE32
  Put32(pe, kOpt + 92, 16);   // data directories
  // The data directories of a PE32 file start 96 bytes into the optional header, 8 bytes each. The
  // resource table is number 2, hence the 16; its size follows at 20.
  Put32(pe, kOpt + 96 + 16, kRsrcRva);
  Put32(pe, kOpt + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  std::memcpy(&pe[kSectionHeader], ".rsrc", 5);
  // Size in memory, RVA, size in the file and file offset, in this order from 8 to 20. Both sizes
  // are equal, so there is no padding after the payload.
  Put32(pe, kSectionHeader + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, kSectionHeader + 12, kRsrcRva);
  Put32(pe, kSectionHeader + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, kSectionHeader + 20, kRsrc);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  return pe;
}

// The file offset of the ELF64 section header of the first section of `type`.
std::size_t Elf64Section(const Bytes& elf, std::uint32_t type) {
  // The ELF64 header keeps the section table's offset at 0x28 and the number of sections at 0x3C.
  // Each header is 64 bytes long, with the type at 4.
  const std::size_t shoff = Get(elf, 0x28, 8);
  for (std::size_t i = 0; i < Get(elf, 0x3C, 2); ++i) {
    if (Get(elf, shoff + 64 * i + 4, 4) == type) return shoff + 64 * i;
  }
  // Records the failure but does not stop the test, so the caller goes on with offset 0.
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

// The file offset of ELF64 symbol `name`.
std::size_t Elf64Symbol(const Bytes& elf, const std::string& name) {
  // Type 2 is the symbol table. The field at 40 of its header is the index of the string table
  // that holds its names.
  const std::size_t symtab = Elf64Section(elf, 2);
  const std::size_t strtab = Get(elf, 0x28, 8) + 64 * Get(elf, symtab + 40, 4);
  const std::size_t strings = Get(elf, strtab + 24, 8);
  // A symbol takes 24 bytes and begins with the 4-byte offset of its name in the string table. The
  // section header holds the table's offset at 24 and its size at 32.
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

// A file that is accepted gives "(no error)", so a damage that goes unnoticed fails the search for
// its message and shows up in the output. Exceptions of other types are not caught.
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
    const tools::ExeContents exe = ReadExePayloads(file);
    EXPECT_EQ(exe.format, format);
    ASSERT_EQ(exe.payloads.size(), 2u);
    EXPECT_EQ(exe.payloads[0].name, "DAT2");
    EXPECT_EQ(exe.payloads[1].name, "OGG2");
    for (const auto& p : exe.payloads) {
      // The payload's bytes are a view into the buffer that was read, not a copy, so the file has
      // to outlive the contents taken from it.
      EXPECT_EQ(p.bytes.data(), file.data() + p.file_offset);
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers in full.
    EXPECT_TRUE(Decode(exe.payloads[0].bytes) == SeedDat2());
    EXPECT_TRUE(Decode(exe.payloads[1].bytes) == SeedOgg2());
  }
}

TEST(ExePayloads, ReadsTheLinuxUpdaterOfThisBuild) {
  if (std::string(LINUX_UPDATER).empty()) GTEST_SKIP() << "this build has no Linux updater";
  const Bytes file = ReadFile(LINUX_UPDATER);
  const tools::ExeContents exe = ReadExePayloads(file);
  // By name: DAT2, the digest record, OGG2.
  ASSERT_EQ(exe.payloads.size(), 3u);
  EXPECT_EQ(exe.payloads[0].where, "section .rodata");
  const Bytes dat2 = ReadFile(UPDATER_DAT2_SOURCE);
  const Bytes ogg2 = ReadFile(UPDATER_OGG2_SOURCE);
  EXPECT_TRUE(Decode(exe.payloads[0].bytes) == dat2);
  EXPECT_TRUE(Decode(exe.payloads[2].bytes) == ogg2);
  // The record the build embedded holds the sources' lengths and digests.
  ASSERT_EQ(exe.payloads[1].name, payload::kDigestResourceName);
  // The optional is empty when the bytes are not a sound record, so it is checked before it is
  // used.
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
    // Starts with the empty file and stops one byte short of the whole one.
    for (std::size_t n = 0; n < file.size(); ++n) {
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_THROW(ReadExePayloads(prefix), ExeFormatError) << "prefix of " << n << " bytes";
    }
  }
  if (!std::string(LINUX_UPDATER).empty()) {
    const Bytes file = ReadFile(LINUX_UPDATER);
    const std::span<const std::uint8_t> all(file);
    // The step gives at most 97 prefixes whatever the size: a file of 1000000 bytes is cut every
    // 10310. The added 1 keeps the step from being zero.
    for (std::size_t n = 0; n < file.size(); n += file.size() / 97 + 1) {
      // first(n) is only a view into the whole buffer, so this loop checks the refusal, not an
      // overread.
      EXPECT_THROW(ReadExePayloads(all.first(n)), ExeFormatError) << "updater prefix of " << n;
    }
    // The shortest possible cut, which the steps above may miss.
    EXPECT_THROW(ReadExePayloads(all.first(file.size() - 1)), ExeFormatError);
  }
}

TEST(ExePayloads, HandMadePeIsReadAsBuilt) {
  const Bytes payload = payload::PackPayload(Bytes(300, 'q'));
  const Bytes pe = MakePe(payload);
  const tools::ExeContents exe = ReadExePayloads(pe);
  EXPECT_EQ(exe.format, "PE32 (i386)");
  ASSERT_EQ(exe.payloads.size(), 1u);
  EXPECT_EQ(exe.payloads[0].name, "DAT2");
  EXPECT_EQ(exe.payloads[0].where, "RT_RCDATA, language 0x0411");
  EXPECT_EQ(exe.payloads[0].file_offset, kRsrc + 0x70);
  EXPECT_TRUE(Bytes(exe.payloads[0].bytes.begin(), exe.payloads[0].bytes.end()) == payload);
}

// One change to a sound file and the words that the refusal must contain. `apply` works in place
// on a copy.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  const char* message;  // a part of the error
};

TEST(ExePayloads, DamagedPeIsRefusedWithItsReason) {
  // The expected offsets follow from the fields. A directory put at 0x7FFF0 is reported at
  // 0x7fffc, where its counts lie, 12 bytes in. In a name entry the high bit is a flag, so
  // 0x80FFFFF0 is reported as 0xfffff0. The two loops point a directory entry back at a directory
  // already on the path; a reader that did not remember where it had been would go round them
  // without end.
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
         // Both counts at their maximum: 65535 + 65535 entries of 8 bytes are 1048560 bytes,
         // beginning after the 16-byte header at 0x18, so at 0x28.
         Put16(b, kRsrc + 0x18 + 12, 0xFFFF);
         Put16(b, kRsrc + 0x18 + 14, 0xFFFF);
       },
       "a resource directory's entries at offset 0x28 (1048560 bytes) lies outside the file"},
      {"name string outside the table", [](Bytes& b) { Put32(b, kRsrc + 0x28, 0x80FFFFF0u); },
       "a resource name at offset 0xfffff0"},
      {"data entry outside the table", [](Bytes& b) { Put32(b, kRsrc + 0x44, 0x7FFFFF00); },
       "a resource data entry at offset 0x7fffff00"},
      {"data in no section", [](Bytes& b) { Put32(b, kRsrc + 0x48, 0x50000); },
       "resource DAT2 lies at RVA 0x50000, in no section's bytes in the file"},
      {"data running past its section", [](Bytes& b) { Put32(b, kRsrc + 0x4C, 0x10000); },
       "resource DAT2 (65536 bytes at RVA 0x1070) runs past the end of its section"},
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
    // Each case starts from the sound file again, so damages never add up.
    Bytes pe = good;
    c.apply(pe);
    EXPECT_NE(Message(pe).find(c.message), std::string::npos) << c.what << ": " << Message(pe);
  }
}

TEST(ExePayloads, DamagedElfIsRefusedWithItsReason) {
  // Changes sit at fixed places of the ELF64 layout: class at 4 and byte order at 5 of the file,
  // type at 4, offset at 24 and link at 40 of a section header, section index at 6 and value at 8
  // of a symbol. The "stripped" case only gives the symbol table another type, which hides it
  // without moving a byte.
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
         // Runs to the end of the file and so contains the NULs between the names, which the
         // search below needs.
         const std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
         // The name has 24 characters, so 23 is its last one: "_end" becomes "_enX". The NUL in
         // the search text makes it match a whole name and not the beginning of a longer one.
         b.at(at + s.find(std::string("updater_payload_OGG2_end") + '\0') + 23) = 'X';
       },
       "payload OGG2: updater_payload_OGG2_end is missing"},
      {"end symbol beyond its section",
       [](Bytes& b) { Put64(b, Elf64Symbol(b, "updater_payload_DAT2_end") + 8, 0x7FFFFFFF); },
       "payload DAT2 ("},
      {"end before start",
       [](Bytes& b) {
         const std::size_t start = Elf64Symbol(b, "updater_payload_DAT2_start");
         // An end one byte before the start: an unsigned end minus start would wrap to a huge
         // size, so the order has to be checked as well.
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
  // The 64-bit seed, because the helpers above know just the ELF64 field sizes.
  const Bytes good = ReadFile(Seed("elf64"));
  // Shows that the seed is accepted before any change, so the refusals below come from the damage.
  ASSERT_NO_THROW(ReadExePayloads(good));
  for (const Damage& c : cases) {
    Bytes elf = good;
    c.apply(elf);
    EXPECT_NE(Message(elf).find(c.message), std::string::npos) << c.what << ": " << Message(elf);
  }
}

// ---------------------------------------------------------------------------------------------
// payloadtool inspect / extract, run as a separate process.

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Inside single quotes the shell gives meaning to nothing but the quote itself, which has to be
  // closed, escaped and opened again: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What one run of the tool left behind. exit_code is -1 when the command did not end by an
// ordinary exit, a value no test expects.
struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs payloadtool through the shell and keeps its captured output in dir_, apart from work_.
// WorkFiles() therefore shows just what the test and the tool put into work_, and a forgotten
// temporary file stands out.
class InspectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "inspect_test.XXXXXX").string();
    // mkdtemp changes the string in place. The assertion stops the test here, before a path that
    // was never created is used.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::vector<std::string>& args) {
    std::string cmd = Quote(PAYLOADTOOL);
    for (const auto& a : args) cmd += " " + Quote(a);
    // Both files are overwritten by the next run, so their contents are read into the Result at
    // once.
    cmd += " >" + Quote((dir_ / "stdout").string()) + " 2>" + Quote((dir_ / "stderr").string());
    const int status = std::system(cmd.c_str());
    const Bytes out = ReadFile(dir_ / "stdout");
    const Bytes err = ReadFile(dir_ / "stderr");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
  }

  // A set, since a directory lists its entries in no particular order.
  std::set<std::string> WorkFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    return names;
  }

  std::string In(const char* name) const { return (work_ / name).string(); }

  fs::path dir_;
  fs::path work_;
};

// What a python3 program prints about the JSON text `json`, parsed into `r`.
std::string JsonQuery(const std::string& json, const std::string& program) {
  char path[] = "/tmp/inspect_json.XXXXXX";
  // Creates the file and so reserves its name; the text is then written through the path.
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  WriteFile(path, Bytes(json.begin(), json.end()));
  // The program runs after `r` has been loaded. Python's error output is joined to the normal
  // output, so invalid JSON or a missing field appears as a traceback in the failed comparison.
  const std::string cmd = "python3 -c " +
                          Quote("import json, sys\nr = json.load(open(sys.argv[1]))\n" + program) +
                          " " + path + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    // fread returns 0 at the end of the output, which ends the loop. If popen fails, the result
    // stays empty.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(path);
  return out;
}

TEST_F(InspectCommand, ListsBothPayloadsWithSizesAndDigests) {
  const Bytes dat2 = SeedDat2();
  const Bytes ogg2 = SeedOgg2();
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    const Result r = Run({"inspect", Seed(name).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes file = ReadFile(Seed(name));
    for (const std::string& line :
         {"sha256:            " + tools::Sha256Hex(file),
          "  decoded length:    " + std::to_string(dat2.size()),
          "  body:              decodes cleanly to " + std::to_string(dat2.size()) + " bytes",
          "  decoded sha256:    " + tools::Sha256Hex(dat2),
          "  decoded length:    " + std::to_string(ogg2.size()),
          "  decoded sha256:    " + tools::Sha256Hex(ogg2)}) {
      // The newline belongs to the search, so an expected length of 64 is not found in a line that
      // says 640.
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "missing: " << line << "\nin:\n"
                                                            << r.out;
    }
  }
}

// inspect --json, read by a real JSON parser (python3, as the scripts read it): the facts of the
// text report, one line per payload.
TEST_F(InspectCommand, JsonGivesTheFactsOfTheTextReport) {
  const Bytes dat2 = SeedDat2();
  const Bytes ogg2 = SeedOgg2();
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    const Result r = Run({"inspect", "--json", Seed(name).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const bool windows = std::string(name).find(".exe") != std::string::npos;
    // Written as Python prints it. The seeds are unsigned and have no version and no digest
    // record, hence None for signer, version and digest_matches; the two True values of a payload
    // are that it decodes and is sound.
    const std::string expected =
        std::string(windows ? "windows" : "linux") + " " + tools::Sha256Hex(ReadFile(Seed(name))) +
        " None None True\n" + "DAT2 True True " + std::to_string(dat2.size()) + " " +
        tools::Sha256Hex(dat2) + " None\n" + "OGG2 True True " + std::to_string(ogg2.size()) + " " +
        tools::Sha256Hex(ogg2) + " None\n";
    EXPECT_EQ(JsonQuery(r.out,
                        "print(r['kind'], r['sha256'], r['signer'], r['version'], r['ok'])\n"
                        "for p in r['payloads']:\n"
                        "  print(p['name'], p['decodes'], p['sound'], p['decoded_size'],"
                        " p['sha256'], p['digest_matches'])"),
              expected);
  }
  // An unsound payload and a missing one: the same exit code as the text, and why.
  const Bytes corrupt = {'Z', 'A', 'P', '2', 5, 0,    0,   0,    100,  0,   0,
                         0,   0,   0,   0,   0, 0x40, 'y', 0xC0, 0x10, 0x60};
  // MakePe stores a single resource, DAT2, so this file has a corrupt payload and lacks OGG2 at
  // the same time.
  WriteFile(In("one.exe"), MakePe(corrupt));
  const Result r = Run({"inspect", "--json", In("one.exe")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(JsonQuery(r.out,
                      "print(r['ok'], r['missing'], [(p['name'], p['decodes'],"
                      " 'error' in p) for p in r['payloads']])"),
            "False ['OGG2'] [('DAT2', False, True)]\n");
}

// The signer's name, as the signing scripts learn it from OpenSSL, in the text and in the JSON,
// for subjects with the characters that need quoting, several parts in one name and Japanese
// text. The seed is signed here with certificates made for the test.
TEST_F(InspectCommand, NamesTheSignerAsOpenSslWritesTheSubject) {
  if (std::system("command -v openssl >/dev/null && command -v osslsigncode >/dev/null") != 0)
    GTEST_SKIP() << "needs openssl and osslsigncode (scripts/setup.sh windows)";
  const std::string seed = Seed("pe32.exe").string();
  // The plus sign joins two attributes into one part of the name, which needs -multivalue-rdn
  // below. The backslashes are halved twice, by C++ and by openssl, so that one stays in the name.
  const std::vector<std::string> subjects = {
      "/CN=Updater Release Test",
      "/C=JP/ST=Tokyo/O=Maker, Inc./CN=ゲーム アップデーター",
      "/CN=a+O=b/OU=x\"y\\\\z",
      "/CN= leading space/O=#hash/L=semi;colon",
      "/emailAddress=a@b.example/DC=example/UID=u1/CN=x<y>",
  };
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    const std::string w = Quote(work_.string());
    // The steps are joined with &&, so a failed one stops those after it. -esc_msb keeps Japanese
    // text as it is instead of hexadecimal escapes. The serial number is saved for the damage
    // cases further down.
    const std::string make =
        "cd " + w + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem" +
        " -days 2 -utf8 -multivalue-rdn -subj " + Quote(subject) + " >/dev/null 2>&1" +
        " && openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:" +
        " && rm -f signed.exe && osslsigncode sign -pkcs12 key.pfx -pass '' -h sha256 -in " +
        Quote(seed) + " -out signed.exe >/dev/null" +
        " && openssl x509 -noout -subject -nameopt oneline,-esc_msb -in cert.pem" +
        " | sed 's/^subject= *//' >subject.txt" +
        " && openssl x509 -noout -serial -in cert.pem | sed 's/^serial=//' >serial.txt";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const Bytes subject_line = ReadFile(work_ / "subject.txt");
    const std::string want(subject_line.begin(), subject_line.end());  // with its newline
    const Result text = Run({"inspect", In("signed.exe")});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    // `want` ends with a newline, so the name must fill the rest of the line, with nothing after
    // it.
    EXPECT_NE(text.out.find("signed by:         " + want), std::string::npos) << text.out;
    const Result json = Run({"inspect", "--json", In("signed.exe")});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(JsonQuery(json.out, "print(r['signer'])"), want);
  }
  const Result unsigned_text = Run({"inspect", seed});
  EXPECT_NE(unsigned_text.out.find("signed by:         (not signed)\n"), std::string::npos);

  // A damaged certificate table or signature: inspect fails and says what is wrong.
  const Bytes good = ReadFile(In("signed.exe"));
  const std::size_t pe = Get(good, 0x3C, 4);
  // 24 bytes for the signature and the file header, 96 to the data directories, then entry 4 of 8
  // bytes each.
  const std::size_t table_entry = pe + 24 + 96 + 4 * 8;  // PE32: the security directory
  // This directory holds a file offset where the others hold an RVA, so it serves as an index
  // without translation.
  const std::size_t table = Get(good, table_entry, 4);
  const std::size_t table_size = Get(good, table_entry + 4, 4);
  // The signer info, after the certificates, names the signer by the certificate's serial: its
  // last occurrence in the file.
  const Bytes serial_hex = ReadFile(work_ / "serial.txt");
  Bytes serial;
  // Takes two digits at a time. For "0A1B" and its newline, 5 characters, i is 0 and 2; at 4 the
  // condition fails and the newline is left out.
  for (std::size_t i = 0; i + 1 < serial_hex.size(); i += 2)
    serial.push_back(static_cast<std::uint8_t>(
        std::stoi(std::string(serial_hex.begin() + i, serial_hex.begin() + i + 2), nullptr, 16)));
  const auto found = std::find_end(good.begin(), good.end(), serial.begin(), serial.end());
  ASSERT_NE(found, good.end());
  // The last byte of the serial number. Changing one bit there alters the number but leaves the
  // lengths in the signature correct, so the structure can still be parsed.
  const std::size_t signer_serial =
      static_cast<std::size_t>(found - good.begin()) + serial.size() - 1;
  // Hides the Damage above inside this test: these messages are put together from numbers and need
  // a string that owns its text.
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    std::string message;
  };
  // The table is the end of the file, so a size one larger already runs past it. Its entry begins
  // with a 4-byte length, and the type follows at 6: halving the length cuts the signature, and
  // type 1 says that it is something other than PKCS#7.
  const std::vector<Damage> damages = {
      {"table past the end of the file",
       [&](Bytes& b) { Put32(b, table_entry + 4, static_cast<std::uint32_t>(table_size + 1)); },
       "table (" + std::to_string(table_size + 1) + " bytes at file offset " +
           std::to_string(table) + ") lies outside the file"},
      {"not PKCS#7", [&](Bytes& b) { Put16(b, table + 6, 1); }, "is not PKCS#7 signed data"},
      {"signature cut short",
       [&](Bytes& b) { Put32(b, table, static_cast<std::uint32_t>(table_size / 2)); },
       "is damaged"},
      {"signer named by another serial number", [&](Bytes& b) { b[signer_serial] ^= 1; },
       "does not hold its signer's certificate"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes b = good;
    d.apply(b);
    WriteFile(In("damaged.exe"), b);
    const Result r = Run({"inspect", In("damaged.exe")});
    EXPECT_EQ(r.exit_code, 1);
    // The message must name the file as it was given on the command line.
    EXPECT_NE(r.err.find("'" + In("damaged.exe") + "': the Authenticode signature " + d.message),
              std::string::npos)
        << r.err;
  }
}

TEST_F(InspectCommand, ExtractWritesTheDecodedPayload) {
  for (const char* name : kSeeds) {
    SCOPED_TRACE(name);
    Result r = Run({"extract", Seed(name).string(), "DAT2", In("dat2")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(ReadFile(In("dat2")) == SeedDat2());
    // With "-" the payload goes to standard output. It must be there alone: a single line of
    // report among the bytes would break the comparison.
    r = Run({"extract", Seed(name).string(), "OGG2", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == SeedOgg2());
    // Neither extraction left a temporary file, and the second one created no file at all.
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"dat2"});
  }
}

TEST_F(InspectCommand, AnUnsoundPayloadFailsInspect) {
  // One payload only, and a corrupt one: a copy from before the first byte.
  const Bytes corrupt = {'Z', 'A', 'P', '2', 5, 0,    0,   0,    100,  0,   0,
                         0,   0,   0,   0,   0, 0x40, 'y', 0xC0, 0x10, 0x60};
  WriteFile(In("one.exe"), MakePe(corrupt));
  const Result r = Run({"inspect", In("one.exe")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("  body:              does not decode: "), std::string::npos) << r.out;
  // The report goes on after the bad payload and still names the missing one; standard error then
  // carries the reason for the exit code.
  EXPECT_NE(r.out.find("payload OGG2: missing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("carries no payload OGG2"), std::string::npos) << r.err;
}

// Damaged executables: exit code 1, one clear line on standard error naming the file, and for
// extract no output file at all.
TEST_F(InspectCommand, DamagedExecutablesFailCleanlyAndWriteNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  for (const char* seed : kSeeds) {
    const Bytes file = ReadFile(Seed(seed));
    // 0 and 1 are too short for the magic number of either format. 63 is one byte less than a DOS
    // or ELF64 header, and the last two cut the contents and the very end.
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, file.size() / 2, file.size() - 1}) {
      cases.push_back({"truncated",
                       Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)),
                       n < 4 ? "neither a PE file nor an ELF file" : "outside the file"});
    }
  }
  Bytes loop = MakePe(payload::PackPayload(Bytes(10, 'a')));
  // The name entry leads back to its own directory at 0x18.
  Put32(loop, kRsrc + 0x2C, 0x80000000u | 0x18);
  cases.push_back({"loop", loop, "the resource tree has a loop"});
  Bytes outside = MakePe(payload::PackPayload(Bytes(10, 'a')));
  Put32(outside, kRsrc + 0x14, 0x80000000u | 0x7FFF0);
  cases.push_back({"outside", outside, "lies outside the file"});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
    WriteFile(In("updater.exe"), c.bytes);
    const std::string prefix = "'" + In("updater.exe") + "': ";
    const Result i = Run({"inspect", In("updater.exe")});
    EXPECT_EQ(i.exit_code, 1);
    // rfind with position 0 can match only at the start, so this checks that the line begins with
    // the command and the file.
    EXPECT_EQ(i.err.rfind("payloadtool inspect: " + prefix, 0), 0u) << i.err;
    EXPECT_NE(i.err.find(c.message), std::string::npos) << i.err;
    // One newline in all means one line of error.
    EXPECT_EQ(std::count(i.err.begin(), i.err.end(), '\n'), 1) << i.err;
    const Result x = Run({"extract", In("updater.exe"), "DAT2", In("out")});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_EQ(x.err.rfind("payloadtool extract: " + prefix, 0), 0u) << x.err;
    // The input alone is left: no output and no temporary file from the failed extract.
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"updater.exe"});
  }
}

// The digest record of the Linux updater of this build. payloadtool inspect checks every payload
// against it, and extract writes nothing that differs; a copy of the updater with one changed
// byte (a literal in DAT2's body, a decoded length, the record itself) shows where.
class DigestCheck : public InspectCommand {
 protected:
  void SetUp() override {
    // Leaves before the base class has made its folders; the body of a skipped test does not run.
    if (std::string(LINUX_UPDATER).empty()) GTEST_SKIP() << "this build has no Linux updater";
    InspectCommand::SetUp();
    exe_ = ReadFile(LINUX_UPDATER);
    const tools::ExeContents contents = ReadExePayloads(exe_);
    // Keeps offsets and sizes instead of the views, so that they can be applied to changed copies
    // of the file.
    for (const tools::ExePayload& p : contents.payloads)
      offsets_[p.name] = {p.file_offset, p.bytes.size()};
  }

  // The offset in the file of a DAT2 body byte whose change still decodes cleanly to the same
  // length: a literal. Found by trying, from the body's middle on.
  std::size_t LiteralOffset() const {
    const auto [at, size] = offsets_.at("DAT2");
    const Bytes original(exe_.begin() + static_cast<std::ptrdiff_t>(at),
                         exe_.begin() + static_cast<std::ptrdiff_t>(at + size));
    const Bytes decoded = Decode(original);
    // Starting in the middle keeps clear of the header at the front of the container.
    for (std::size_t i = size / 2; i < size; ++i) {
      Bytes changed = original;
      // The same change that the "literal" case makes later. A byte found with another mask might
      // not decode there.
      changed[i] ^= 0x20;
      try {
        const Bytes out = Decode(changed);
        // A change that throws or alters the length would be caught without any digest. What is
        // wanted is one that only a comparison of the contents can reveal.
        if (out.size() == decoded.size() && out != decoded) return at + i;
      } catch (const std::exception&) {
      }
    }
    ADD_FAILURE() << "no literal found in DAT2";
    return at;
  }

  Bytes exe_;
  // For each payload name the file offset and the size of its container.
  std::map<std::string, std::pair<std::size_t, std::size_t>> offsets_;
};

TEST_F(DigestCheck, InspectShowsTheStoredDigestsAndThatTheyMatch) {
  const Result r = Run({"inspect", LINUX_UPDATER});
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  const std::string stored = "  stored digest:     " +
                             payload::DigestHex(payload::DigestOf(ReadFile(UPDATER_DAT2_SOURCE)));
  EXPECT_NE(r.out.find(stored), std::string::npos) << r.out;
  std::size_t matches = 0;
  // Counts the matches by moving one character past each hit. DAT2 and OGG2 give one each; the
  // record is not checked against itself.
  for (std::size_t at = 0;
       (at = r.out.find("digest check:      the decoded bytes match\n", at)) != std::string::npos;
       ++at)
    ++matches;
  EXPECT_EQ(matches, 2u) << r.out;
}

TEST_F(DigestCheck, ChangedCopiesAreReportedAndNotExtracted) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string inspect_line;  // what inspect shows
    std::string refused;       // what extract of DAT2 says
  };
  const std::size_t record = offsets_.at(payload::kDigestResourceName).first;
  const std::size_t dat2 = offsets_.at("DAT2").first;
  // The record's first name begins 8 bytes in, so changing its fourth character turns DAT2 into
  // DAT3, a payload that is not there. In the two record cases extract refuses DAT2 even though
  // its own bytes are intact, because there is no usable digest to check them against.
  const std::vector<Case> cases = {
      {"literal", [&](Bytes& b) { b[LiteralOffset()] ^= 0x20; },
       "  digest check:      MISMATCH: the decoded bytes differ\n",
       "DAT2 の圧縮データが壊れています"},
      // The decoded length 256 bytes shorter: the decoder stops there, cleanly, with a file of
      // that length.
      {"decoded length", [&](Bytes& b) { b[dat2 + 9] -= 1; },
       "  digest check:      MISMATCH: the decoded bytes differ\n",
       "DAT2 の圧縮データが壊れています"},
      {"record magic", [&](Bytes& b) { b[record] ^= 0xFF; },
       "  damaged: not a sound digest record\n", "DIGESTS の圧縮データが壊れています"},
      {"record names another payload", [&](Bytes& b) { b[record + 8 + 3] = '3'; },
       " (no such payload)\n", "DIGESTS の圧縮データが壊れています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = exe_;
    c.change(changed);
    // Written beside work_, not into it, so that WorkFiles() can be expected to be empty below.
    WriteFile(dir_ / "updater", changed);
    const std::string exe = (dir_ / "updater").string();
    const Result i = Run({"inspect", exe});
    EXPECT_EQ(i.exit_code, 1);
    EXPECT_NE(i.out.find(c.inspect_line), std::string::npos) << i.out;
    const Result x = Run({"extract", exe, "DAT2", In("zk_data2.zvk")});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(x.err.find(c.refused), std::string::npos) << x.err;
    const Result o = Run({"extract", exe, "DAT2", "-"});
    EXPECT_EQ(o.exit_code, 1);
    // The check has to be finished before the first byte goes out, since output to a pipe cannot
    // be taken back.
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(WorkFiles().empty());
  }
}

TEST_F(DigestCheck, DigestsCommandWritesTheRecordTheBuildEmbeds) {
  const auto [dat2_at, dat2_size] = offsets_.at("DAT2");
  const auto [ogg2_at, ogg2_size] = offsets_.at("OGG2");
  const auto [record_at, record_size] = offsets_.at(payload::kDigestResourceName);
  // Copies one container out of the updater, still packed, as the digests command takes it.
  const auto slice = [&](std::size_t at, std::size_t size) {
    return Bytes(exe_.begin() + static_cast<std::ptrdiff_t>(at),
                 exe_.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  WriteFile(In("DAT2"), slice(dat2_at, dat2_size));
  WriteFile(In("OGG2"), slice(ogg2_at, ogg2_size));
  Result r = Run({"digests", In("record"), "DAT2=" + In("DAT2"), "OGG2=" + In("OGG2")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Equal byte for byte, so the command's output depends on nothing but the names, their order and
  // the containers.
  EXPECT_TRUE(ReadFile(In("record")) == slice(record_at, record_size));

  // A container that does not decode gives no record.
  Bytes broken = slice(dat2_at, dat2_size);
  // One byte short is enough to make the container fail to decode.
  broken.resize(broken.size() - 1);
  WriteFile(In("DAT2"), broken);
  r = Run({"digests", In("record2"), "DAT2=" + In("DAT2"), "OGG2=" + In("OGG2")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("payloadtool digests: '" + In("DAT2") + "'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(In("record2")));
}

TEST_F(InspectCommand, ExtractRefusesWhatItCannotDo) {
  const std::string seed = Seed("pe32.exe").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The ".tmp" in the sysfs case shows that extract first opens a temporary name next to the
  // output. /dev/zero never ends, so the kind of file has to be checked before it is read.
  const std::vector<Case> cases = {
      {{"extract", seed, "XYZ", In("out")}, "carries no payload XYZ (it has: DAT2, OGG2)"},
      {{"extract", In("absent.exe"), "DAT2", In("out")}, "absent.exe"},
      {{"extract", work_.string(), "DAT2", In("out")}, "not a regular file"},
      {{"extract", seed, "DAT2", In("no_such_folder") + "/out"}, "を作成できません"},
      // sysfs: a folder where nobody, root included, creates a file.
      {{"extract", seed, "DAT2", "/sys/out"},
       ".tmp': " + std::string(std::strerror(EACCES)) + " (error " + std::to_string(EACCES) + ")"},
      {{"inspect", In("absent.exe")}, "absent.exe"},
      {{"inspect", "/dev/zero"}, "not a regular file"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[2];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused command leaves nothing behind, whether it failed on its input or on its output.
    EXPECT_TRUE(WorkFiles().empty());
  }
}

}  // namespace
