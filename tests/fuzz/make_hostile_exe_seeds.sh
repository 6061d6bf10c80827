#!/usr/bin/env bash
# Makes the hostile seeds of corpus_exe_payloads/ for fuzz_exe_payloads: small files of the
# shapes that cost the reader or the writer far more than their size unless they are refused or
# read once (tests/pe/exe_reader_test.cpp, pe_writer_test.cpp), built with the tests' own
# makers (tests/pe/exe_samples.h) at sizes under 64 KiB:
#   hostile-long-name          400 RT_RCDATA entries naming one 8,000-unit name (refused)
#   hostile-long-name-read     64 entries naming one 2,000-unit name (read; the writer refuses
#                              the 64 resources of one identity)
#   hostile-shared-leaves      1,000 leaves naming one data entry, the DAT2 container of elf64
#   hostile-elf-long-name      ELF64, 1,000 symbols naming one 30,000-byte string
#   hostile-rsrc-in-headers    .rsrc's raw offset 0xF0, inside the headers (read; not written)
#   hostile-65536-entries      a name directory that counts 65,535 named and 1 numbered entries
#                              and holds 2 (a file that holds them all is 512 KiB or more)
# The generator checks each file's verdict from the reader and the writer before writing it.
#
# Usage: tests/fuzz/make_hostile_exe_seeds.sh [OUT_DIR]
# Needs a C++20 compiler (c++) and the seed elf64 made by make_exe_seeds.sh. The output is the
# same on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(realpath -m "${1:-$here/corpus_exe_payloads}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

cat >"$work/make_hostile.cpp" <<'CPP'
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <string>

#include "pe/exe_payloads.h"
#include "pe/pe_resources_writer.h"
#include "tests/pe/exe_samples.h"

using namespace test_bytes;

namespace {

std::string Verdict(const Bytes& file, bool pe) {
  std::string v;
  try {
    v = "read " + std::to_string(pe::ReadExePayloads(file).payloads.size()) + " payloads";
  } catch (const pe::ExeFormatError& e) {
    return std::string("refused: ") + e.what();
  }
  if (!pe) return v;
  try {
    const pe::PeImage image = pe::ReadPeImage(file);
    pe::RewritePeResources(file, image, image.resources);
    return v + "; written";
  } catch (const pe::ExeFormatError& e) {
    return v + "; not written: " + e.what();
  }
}

// Writes `file` as OUT/NAME when the reader and the writer say what `expected` says.
void Emit(const char* out, const char* name, const Bytes& file, bool pe, const char* expected) {
  const std::string verdict = Verdict(file, pe);
  std::printf("%s (%zu bytes): %.160s\n", name, file.size(), verdict.c_str());
  if (file.size() >= 65536 || verdict.find(expected) == std::string::npos) {
    std::printf("  expected: %s, under 64 KiB\n", expected);
    std::exit(1);
  }
  WriteFile(std::string(out) + "/" + name, file);
}

// A PE32 whose one section, .rsrc, starts inside the headers: its optional header holds three
// data directories, so that the section table ends at 0xF8, and the section (its resource table
// first) starts at 0xF0, over the last 8 bytes of its own section header, which are zeros as the
// table's first 8 are.
Bytes ResourcesInsideTheHeaders(const Bytes& data) {
  const std::size_t section = kOpt + 120, at = 0xF0;
  const Bytes rsrc = RepeatingResources(1, 0, data);
  Bytes file(at);
  file[0] = 'M';
  file[1] = 'Z';
  Put32(file, 0x3C, 0x40);
  std::memcpy(&file[0x40], "PE\0\0", 4);
  Put16(file, 0x44, 0x14C);     // i386
  Put16(file, 0x44 + 2, 1);     // one section
  Put16(file, 0x44 + 16, 120);  // optional header size: three data directories
  Put16(file, kOpt, 0x10B);     // PE32
  Put32(file, kOpt + 32, 0x1000);
  Put32(file, kOpt + 36, 0x200);
  Put32(file, kOpt + 92, 3);
  Put32(file, kOpt + 96 + 16, kRsrcRva);
  Put32(file, kOpt + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  std::memcpy(&file[section], ".rsrc", 5);
  Put32(file, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(file, section + 12, kRsrcRva);
  Put32(file, section + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(file, section + 20, at);
  file.insert(file.end(), rsrc.begin() + 8, rsrc.end());
  file.insert(file.begin() + at, rsrc.begin(), rsrc.begin() + 8);
  return file;
}

}  // namespace

int main(int, char** argv) {
  const char* out = argv[1];
  const pe::ExeContents elf = pe::ReadExePayloads(ReadFile(argv[2]));
  const Bytes dat2(elf.payloads.at(0).bytes.begin(), elf.payloads.at(0).bytes.end());

  Emit(out, "hostile-long-name", PeAround(RepeatingResources(400, 8000, {})), true,
       "repeat far more");
  Emit(out, "hostile-long-name-read", PeAround(RepeatingResources(64, 2000, dat2)), true,
       "read 64 payloads; not written");
  Emit(out, "hostile-shared-leaves", PeAround(RepeatingResources(1000, 0, dat2)), true,
       "read 1000 payloads; written");
  Emit(out, "hostile-elf-long-name", ElfWithOneLongName(1000, 30000), false, "read 0 payloads");
  Emit(out, "hostile-rsrc-in-headers", ResourcesInsideTheHeaders(dat2), true,
       "read 1 payloads; not written: its resource section .rsrc starts inside the headers");
  Bytes counts = PeAround(RepeatingResources(2, 0, dat2));
  Put16(counts, kRsrc + 24 + 12, 0xFFFF);  // the name directory: named entries
  Put16(counts, kRsrc + 24 + 14, 1);       // and numbered ones
  Emit(out, "hostile-65536-entries", counts, true, "refused");
}
CPP
c++ -std=c++20 -I "$root" -DEXE_SEEDS_DIR="\"$out\"" -o "$work/make_hostile" "$work/make_hostile.cpp" \
  "$root/pe/exe_payloads.cpp" "$root/pe/pe_resources_writer.cpp" "$root/payload/streams.cpp"
"$work/make_hostile" "$out" "$out/elf64"
