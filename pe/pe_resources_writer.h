#pragma once
// Rewrites the resource section of a PE file with a new set of resources.
//
// The resource section is rebuilt from scratch in the layout the linker writes (all directory
// tables, then the data entries, then the name strings, then the data, each piece aligned to 8
// bytes) at the place and RVA it had. Sections after it may only be the base relocations, which
// no code refers to: they are moved up behind the new resource section and the relocation
// directory follows them. The section table, the resource and relocation directories, the image
// size, the size of initialised data and the PE checksum are set to match. The output depends
// only on the input file and the resources, so the same inputs always give the same bytes.
//
// Refused with ExeFormatError and a reason a maker can act on: an image with an Authenticode
// signature (a rewritten image would no longer match it), COFF symbols or bytes after the last
// section (an unstripped or appended-to image), no resource section, or a layout where the
// resource section cannot grow (another section or table after it that is not the relocations).

#include <cstdint>
#include <span>
#include <vector>

#include "payload/streams.h"
#include "pe/exe_payloads.h"

namespace pe {

// The image `file` (read by ReadPeImage into `image`) with exactly `resources` as its resources,
// in the directory order Windows looks them up in (named entries by their UTF-16 units, then
// numbered ones by number, at each level). Two resources of one type, name and language are
// refused.
std::vector<std::uint8_t> RewritePeResources(std::span<const std::uint8_t> file,
                                             const PeImage& image,
                                             const std::vector<PeResource>& resources);

// The same image written to `sink` in file order, never held whole in memory: each resource's
// bytes are read where its span lies, twice (for the checksum, then to be written).
void WritePeResources(std::span<const std::uint8_t> file, const PeImage& image,
                      const std::vector<PeResource>& resources, payload::ByteSink& sink);

// The PE checksum of `file`, whose checksum field lies at `checksum_offset` (skipped).
std::uint32_t PeChecksum(std::span<const std::uint8_t> file, std::uint64_t checksum_offset);

}  // namespace pe
