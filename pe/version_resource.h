#pragma once
// Sets the version in a Windows version record (an RT_VERSION resource, VS_VERSIONINFO).
//
// The record is a tree of blocks (length, value length, type, UTF-16 key, value, children, each
// aligned to 4 bytes). The file and product version of its fixed part become X.Y.Z.0, and so do
// the strings FileVersion and ProductVersion of every string table; every other block is kept
// as it was. The tree is written again with the lengths that result.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe/exe_payloads.h"

namespace pe {

// A format error of the library like any other (a version record is a resource of the file).
struct VersionRecordError : ExeFormatError {
  using ExeFormatError::ExeFormatError;
};

struct Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
};

// Throws VersionRecordError when `record` is not a sound version record.
std::vector<std::uint8_t> SetVersion(std::span<const std::uint8_t> record, const Version& version);

// The file version of the fixed part, "A.B.C.D"; nullopt when `record` is not sound.
std::optional<std::string> FileVersionOf(std::span<const std::uint8_t> record);

}  // namespace pe
