#pragma once
// Finds the payloads embedded in an updater executable without running it.
//
//   PE32 / PE32+ (Windows): every RT_RCDATA resource, found through the resource directory.
//   ELF32 / ELF64, little-endian (Linux): every pair of symbols updater_payload_<NAME>_start and
//   updater_payload_<NAME>_end in the symbol table (cmake/EmbedPayloads.cmake puts them around
//   each container in .rodata). A stripped executable has no symbol table and is refused.
//
// The reader is safe on any input: every offset and size is checked against the file before it
// is used, every directory of the resource tree is entered at most once (a loop is reported, not
// followed), and a damaged or foreign file fails with ExeFormatError and a one-line reason.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

struct ExeFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ExePayload {
  std::string name;                     // "DAT2"; a resource with a number instead is "#5"
  std::string where;                    // "RT_RCDATA, language 0x0411" or "section .rodata"
  std::uint64_t file_offset = 0;        // where `bytes` start in the file
  std::span<const std::uint8_t> bytes;  // the whole resource: container, and anything after
};

struct ExeContents {
  std::string format;                // "PE32 (i386)", "PE32+ (x86-64)", "ELF64 (x86-64)", ...
  std::vector<ExePayload> payloads;  // sorted by name (then as found)
};

// A resource directory entry's identity: a number, or a name of UTF-16 code units.
struct ResourceId {
  bool named = false;
  std::uint32_t number = 0;  // when not named
  std::u16string name;       // when named
  bool operator==(const ResourceId&) const = default;
};

// One leaf of a PE resource tree: type / name / language, and the data it describes.
struct PeResource {
  ResourceId type;
  ResourceId name;
  ResourceId language;
  std::uint32_t codepage = 0;
  std::span<const std::uint8_t> bytes;  // points into the file
};

struct PeSection {
  std::uint64_t header_offset = 0;  // of its 40-byte entry in the section table
  std::string name;                 // the 8-byte field, without trailing NULs
  std::uint32_t virtual_size = 0;
  std::uint32_t rva = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

struct PeDataDirectory {
  std::uint32_t rva = 0;  // for the security directory (4): a file offset
  std::uint32_t size = 0;
};

// The layout of a PE file and its whole resource tree, as far as rewriting the resources needs.
struct PeImage {
  bool pe32plus = false;
  std::uint64_t coff_offset = 0;      // of the COFF header (after "PE\0\0")
  std::uint64_t optional_offset = 0;  // of the optional header
  std::uint64_t directories_offset = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t symbol_table_offset = 0;  // COFF symbols (an unstripped image); 0: none
  std::vector<PeDataDirectory> directories;
  std::vector<PeSection> sections;
  int resource_section = -1;          // index into `sections` of the one holding the resource table
  std::vector<PeResource> resources;  // every resource, in the order of the tree
};

// Reads the layout and every resource of the PE file `file` with the checks of
// ReadExePayloads. Throws ExeFormatError when `file` is not a PE file or is damaged.
PeImage ReadPeImage(std::span<const std::uint8_t> file);

// Reads the payloads of the executable image `file`. The spans point into `file`. Throws
// ExeFormatError when `file` is not a PE or ELF file, or when a structure the payloads are
// reached through lies outside the file or is inconsistent.
ExeContents ReadExePayloads(std::span<const std::uint8_t> file);

}  // namespace pe
