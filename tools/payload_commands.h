#pragma once
// The three commands of payloadtool. Each returns the process exit code: 0 on success, 1 on
// failure after writing a one-line reason to `err`. Nothing is ever left half written: output
// files are staged beside their target and renamed into place only when complete.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "payload/packer.h"

namespace tools {

// Packs the file `in_path` into a container at `out_path`. The container is decoded again and
// compared with the input before it is written.
int Pack(const std::string& in_path, const std::string& out_path, payload::PackMode mode,
         std::ostream& err);

// The bytes of a container, given in pieces from its start.
using ContainerPieces = std::function<void(const std::uint8_t*, std::size_t)>;

// Packs the file `in_path` as Pack does (with its progress output on `err`, its scratch file
// beside the path `beside`), decodes the container and compares it with the input (unless
// `check` is false: for a caller that checks what it makes of the container itself), and only
// then gives the container to `emit`. Throws on failure, with nothing given to `emit`.
void PackChecked(const std::string& in_path, const std::string& beside, payload::PackMode mode,
                 std::ostream& err, const ContainerPieces& emit, bool check = true);

// Decodes the container `in_path` into `out_path`, or to `out` when `out_path` is "-".
int Unpack(const std::string& in_path, const std::string& out_path, std::ostream& out,
           std::ostream& err);

// Prints the container's header fields, its size and whether the body decodes cleanly and to how
// many bytes. Returns 0 only when the body decodes to exactly the header's decoded length.
int Info(const std::string& in_path, std::ostream& out, std::ostream& err);

}  // namespace tools
