#pragma once
// Executables for the tests of the reader, the writer and payloadtool: the small real ones of
// tests/fuzz/corpus_exe_payloads (EXE_SEEDS_DIR, defined by each test target), the payloads
// make_exe_seeds.sh packs into them, and a hand-made PE32 built byte by byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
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

// A PE32 like MakePe's whose resource section is `rsrc` (RVA 0x1000, file offset 0x200), its
// size in the file and in memory the same. The file alignment is 0x200, the section alignment
// 0x1000.
inline Bytes PeAround(const Bytes& rsrc) {
  Bytes pe = MakePe({});
  pe.resize(kRsrc);
  Put32(pe, kOpt + 32, 0x1000);
  Put32(pe, kOpt + 36, 0x200);
  Put32(pe, kOpt + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, kSectionHeader + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, kSectionHeader + 16, static_cast<std::uint32_t>(rsrc.size()));
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  return pe;
}

// A hostile resource tree: RT_RCDATA with `count` names, each with one language whose leaf
// points at one shared data entry, `data` (the section's last bytes). With `name_units`, every
// name is the one string of that many UTF-16 units; without, the names are #1, #2, ...
inline Bytes RepeatingResources(std::size_t count, std::size_t name_units, const Bytes& data) {
  const std::size_t names = 24;
  const std::size_t languages = names + 16 + 8 * count;
  const std::size_t entry = languages + 24 * count;
  const std::size_t string = entry + 16;
  const std::size_t data_at = (string + 2 + 2 * name_units + 7) & ~std::size_t{7};
  Bytes r(data_at + data.size());
  Put16(r, 14, 1);
  Put32(r, 16, 10);
  Put32(r, 20, 0x80000000u | names);
  Put16(r, names + (name_units ? 12 : 14), static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t lang = languages + 24 * i;
    Put32(r, names + 16 + 8 * i,
          name_units ? 0x80000000u | static_cast<std::uint32_t>(string)
                     : static_cast<std::uint32_t>(i + 1));
    Put32(r, names + 20 + 8 * i, 0x80000000u | static_cast<std::uint32_t>(lang));
    Put16(r, lang + 14, 1);
    Put32(r, lang + 16, 0x411);
    Put32(r, lang + 20, static_cast<std::uint32_t>(entry));
  }
  Put32(r, entry, 0x1000 + static_cast<std::uint32_t>(data_at));
  Put32(r, entry + 4, static_cast<std::uint32_t>(data.size()));
  Put16(r, string, static_cast<std::uint32_t>(name_units));
  for (std::size_t k = 0; k < name_units; ++k) Put16(r, string + 2 + 2 * k, 'A' + k % 26);
  std::copy(data.begin(), data.end(), r.begin() + static_cast<std::ptrdiff_t>(data_at));
  return r;
}

// An ELF64 file whose `symbols` symbols all name one string of `length` bytes.
inline Bytes ElfWithOneLongName(std::size_t symbols, std::size_t length) {
  Bytes e(64);
  const std::size_t symtab = e.size();
  e.resize(symtab + 24 * symbols);
  for (std::size_t i = 1; i < symbols; ++i) Put32(e, symtab + 24 * i, 1);
  const std::size_t strtab = e.size();
  e.push_back(0);
  e.insert(e.end(), length, 'B');
  e.push_back(0);
  const std::size_t shstrtab = e.size();
  const std::string names("\0.symtab\0.strtab\0.shstrtab\0", 27);
  e.insert(e.end(), names.begin(), names.end());
  e.resize((e.size() + 7) & ~std::size_t{7});
  const std::size_t shoff = e.size();
  e.resize(shoff + 4 * 64);
  const auto section = [&](int i, std::uint32_t name, std::uint32_t type, std::size_t offset,
                           std::size_t size, std::uint32_t link, std::uint64_t entsize) {
    const std::size_t at = shoff + 64 * static_cast<std::size_t>(i);
    Put32(e, at, name);
    Put32(e, at + 4, type);
    Put64(e, at + 24, offset);
    Put64(e, at + 32, size);
    Put32(e, at + 40, link);
    Put64(e, at + 56, entsize);
  };
  section(1, 1, 2, symtab, 24 * symbols, 2, 24);
  section(2, 9, 3, strtab, length + 2, 0, 0);
  section(3, 17, 3, shstrtab, names.size(), 0, 0);
  std::memcpy(e.data(),
              "\x7F"
              "ELF",
              4);
  e[4] = 2;
  e[5] = 1;
  e[6] = 1;
  Put16(e, 16, 2);
  Put16(e, 18, 62);
  Put64(e, 0x28, shoff);
  Put16(e, 0x3A, 64);
  Put16(e, 0x3C, 4);
  Put16(e, 0x3E, 3);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Authenticode signatures built byte by byte.

// One DER element (lengths up to 64 KiB).
inline Bytes Der(std::uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  if (contents.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(contents.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(contents.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(contents.size()));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// PKCS#7 signed data in Authenticode's form that claims the SHA-256 file digest `file_digest`
// and a signer whose certificate's subject is the Name `subject`, and holds no signature at
// all: no signed attributes, no signature value, and its certificate's signature is empty.
inline Bytes UnsignedClaim(const Bytes& subject, const Bytes& file_digest) {
  const Bytes cn_oid = Der(0x06, {0x55, 0x04, 0x03});
  const Bytes issuer = Der(0x30, Der(0x31, Der(0x30, Cat({cn_oid, Der(0x0C, {'C', 'A'})}))));
  const Bytes serial = Der(0x02, {0x01, 0x23});
  const Bytes algorithm =
      Der(0x30, Der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}));
  const Bytes tbs = Der(
      0x30, Cat({Der(0xA0, Der(0x02, {2})), serial, algorithm, issuer, Der(0x30, {}), subject}));
  const Bytes certificate = Der(0x30, Cat({tbs, algorithm, Der(0x03, {0})}));
  const Bytes signer_info = Der(0x30, Cat({Der(0x02, {1}), Der(0x30, Cat({issuer, serial}))}));
  const Bytes digest_info =
      Der(0x30, Cat({Der(0x30, Der(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01})),
                     Der(0x04, file_digest)}));
  const Bytes content =  // SPC_INDIRECT_DATA, [0] { data, the file digest }
      Der(0x30, Cat({Der(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04}),
                     Der(0xA0, Der(0x30, Cat({Der(0x30, {}), digest_info})))}));
  const Bytes signed_data = Der(0x30, Cat({Der(0x02, {1}), Der(0x31, {}), content,
                                           Der(0xA0, certificate), Der(0x31, signer_info)}));
  return Der(0x30, Cat({Der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                        Der(0xA0, signed_data)}));
}

// `pe` padded to 8 bytes with a certificate table after it whose one entry (PKCS#7 signed data)
// is `content_info`; `security_entry` is the file offset of its security directory's entry.
inline Bytes WithCertificateTable(Bytes pe, const Bytes& content_info, std::size_t security_entry) {
  pe.resize((pe.size() + 7) / 8 * 8);
  Bytes entry(8);
  Put32(entry, 0, static_cast<std::uint32_t>(8 + content_info.size()));
  Put16(entry, 4, 0x200);
  Put16(entry, 6, 2);
  entry.insert(entry.end(), content_info.begin(), content_info.end());
  entry.resize((entry.size() + 7) / 8 * 8);
  Put32(pe, security_entry, static_cast<std::uint32_t>(pe.size()));
  Put32(pe, security_entry + 4, static_cast<std::uint32_t>(entry.size()));
  pe.insert(pe.end(), entry.begin(), entry.end());
  return pe;
}

}  // namespace test_bytes
