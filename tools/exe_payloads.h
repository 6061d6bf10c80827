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

namespace tools {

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

// Reads the payloads of the executable image `file`. The spans point into `file`. Throws
// ExeFormatError when `file` is not a PE or ELF file, or when a structure the payloads are
// reached through lies outside the file or is inconsistent.
ExeContents ReadExePayloads(std::span<const std::uint8_t> file);

}  // namespace tools
