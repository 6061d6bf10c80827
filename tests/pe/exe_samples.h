#pragma once
// Executables for the tests of the reader, the writer and payloadtool: the small real ones of
// tests/fuzz/corpus_exe_payloads (EXE_SEEDS_DIR, defined by each test target), the payloads
// make_exe_seeds.sh packs into them, and a hand-made PE32 built byte by byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "payload/decoder.h"
#include "payload/streams.h"
#include "tests/pe/byte_file.h"

namespace test_bytes {

// What make_exe_seeds.sh packs into every seed.
inline Bytes SeedDat2() {
  std::string text;
  for (int i = 1; i <= 6; ++i) {
    text += "seed payload DAT2, line " + std::to_string(i) + " of the text\n";
  }
  return Bytes(text.begin(), text.end());
}
inline Bytes SeedOgg2() {
  Bytes b;
  for (int i = 0; i < 64; ++i) b.push_back(static_cast<std::uint8_t>((i * 167 + 13) % 256));
  return b;
}

inline const char* const kSeeds[] = {"pe32.exe", "pe32plus.exe", "elf64", "elf32"};
inline std::filesystem::path Seed(const char* name) {
  return std::filesystem::path(EXE_SEEDS_DIR) / name;
}

// Decodes a found payload the way the updater would.
inline Bytes Decode(std::span<const std::uint8_t> container) {
  payload::MemorySource source(container);
  payload::VectorSink sink;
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
constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::size_t kOpt = 0x58;  // optional header
constexpr std::size_t kSectionHeader = 0x138;

inline Bytes MakePe(const Bytes& payload) {
  Bytes rsrc(0x70 + payload.size());
  Put16(rsrc, 0x00 + 14, 1);
  Put32(rsrc, 0x10, 10);
  Put32(rsrc, 0x14, 0x80000000u | 0x18);
  Put16(rsrc, 0x18 + 12, 1);
  Put32(rsrc, 0x28, 0x80000000u | 0x60);
  Put32(rsrc, 0x2C, 0x80000000u | 0x30);
  Put16(rsrc, 0x30 + 14, 1);
  Put32(rsrc, 0x40, 0x411);
  Put32(rsrc, 0x44, 0x48);
  Put32(rsrc, 0x48, kRsrcRva + 0x70);
  Put32(rsrc, 0x4C, static_cast<std::uint32_t>(payload.size()));
  Put16(rsrc, 0x60, 4);
  for (int i = 0; i < 4; ++i) rsrc[0x62 + 2 * i] = static_cast<std::uint8_t>("DAT2"[i]);
  std::copy(payload.begin(), payload.end(), rsrc.begin() + 0x70);

  Bytes pe(kRsrc);
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3C, 0x40);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  Put16(pe, 0x44, 0x14C);     // i386
  Put16(pe, 0x44 + 2, 1);     // one section
  Put16(pe, 0x44 + 16, 224);  // optional header size
  Put16(pe, kOpt, 0x10B);     // PE32
  Put32(pe, kOpt + 92, 16);   // data directories
  Put32(pe, kOpt + 96 + 16, kRsrcRva);
  Put32(pe, kOpt + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  std::memcpy(&pe[kSectionHeader], ".rsrc", 5);
  Put32(pe, kSectionHeader + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, kSectionHeader + 12, kRsrcRva);
  Put32(pe, kSectionHeader + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, kSectionHeader + 20, kRsrc);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  return pe;
}

}  // namespace test_bytes
