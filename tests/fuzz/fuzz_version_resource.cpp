// The version record (an RT_VERSION resource of a stub) on arbitrary bytes: the version that
// `payloadtool inspect` reads from it and the version `make-updater --version` writes into it.
// The first 6 bytes are the version to set (major, minor, patch, little-endian), the rest the
// record. Seeds in corpus_version_resource/ (made by make_version_seeds.sh): records that
// windres wrote, and the same after the writer set a version in them.
//
// FileVersionOf never throws and gives four numbers of 0 to 65535 ("A.B.C.D") or nothing.
// SetVersion gives a record or throws VersionRecordError, nothing else; a record it gives
// says its own length, reads back with the version set, comes out byte for byte the same when
// the same version is set again, and comes back to those bytes after another version of the
// same length is set and then this one again. It only writes records that FileVersionOf reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe/version_resource.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<std::string> ReadVersion(std::span<const std::uint8_t> record) {
  try {
    return pe::FileVersionOf(record);
  } catch (...) {
    std::abort();  // documented to give nothing for a record that is not sound, never to throw
  }
}

// "A.B.C.D", each a number from 0 to 65535 written without leading zeros.
bool FourNumbers(const std::string& s) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = i;
    unsigned long value = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 6) {
      value = value * 10 + static_cast<unsigned long>(s[j] - '0');
      ++j;
    }
    if (j == i || value > 65535 || (s[i] == '0' && j - i > 1)) return false;
    ++parts;
    if (j == s.size()) break;
    if (s[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4;
}

std::optional<Bytes> Set(std::span<const std::uint8_t> record, const pe::Version& version) {
  try {
    return pe::SetVersion(record, version);
  } catch (const pe::VersionRecordError&) {
    return std::nullopt;
  } catch (...) {
    std::abort();  // anything but the documented refusal
  }
}

std::string Text(const pe::Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
         ".0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const pe::Version version{static_cast<std::uint16_t>(data[0] | data[1] << 8),
                            static_cast<std::uint16_t>(data[2] | data[3] << 8),
                            static_cast<std::uint16_t>(data[4] | data[5] << 8)};
  const std::span<const std::uint8_t> record(data + 6, size - 6);

  const std::optional<std::string> before = ReadVersion(record);
  if (before && !FourNumbers(*before)) std::abort();

  const std::optional<Bytes> out = Set(record, version);
  if (!out) return 0;
  if (!before) std::abort();  // written from a record the reader does not read
  if (out->size() < 6 || out->size() > 0xFFFF ||
      (std::size_t{(*out)[0]} | (*out)[1] << 8) != out->size())
    std::abort();  // the record's length is not its own
  if (ReadVersion(*out) != Text(version)) std::abort();

  const std::optional<Bytes> again = Set(*out, version);
  if (!again || *again != *out) std::abort();

  // Another version whose text is as long (the record cannot outgrow its length fields), then
  // this one again: the same bytes.
  const pe::Version other{version.minor, version.major, version.patch};
  const std::optional<Bytes> changed = Set(*out, other);
  if (!changed || ReadVersion(*changed) != Text(other)) std::abort();
  const std::optional<Bytes> back = Set(*changed, version);
  if (!back || *back != *out) std::abort();
  return 0;
}
