/*
 * Converts between a list of named digests and the byte record that carries them. Parsing settles
 * the header and exact size first, then walks the fixed-size entries and gives up at the first bad
 * one, so a caller gets the whole list or nothing. Writing applies the same name check but throws
 * instead.
 */
#include "payload/payload_digest.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "common/hex.h"

namespace payload {
namespace {

std::uint64_t ReadLe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  // Goes from the last byte down, so p[0] ends up lowest: bytes 28 01 give 0x0128.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void AppendLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool NameIsValid(const std::string& name) {
  if (name.empty() || name.size() >= kDigestNameSize) return false;
  // Both tests are needed because char may be signed or unsigned: either way NUL and bytes from
  // 0x80 up fail.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string DigestHex(const Digest& d) { return updater::LowerHex(d); }

std::optional<std::vector<DigestEntry>> ParseDigestRecord(std::span<const std::uint8_t> record) {
  if (record.size() < kDigestRecordHeaderSize) return std::nullopt;
  if (!std::equal(kDigestMagic.begin(), kDigestMagic.end(), record.begin())) return std::nullopt;
  const std::uint64_t count = ReadLe(record.data() + 4, 4);
  // The 64-bit product cannot wrap for a 4-byte count, and this equality keeps every entry read
  // below in bounds; two entries need 8 + 80 = 88 bytes.
  if ((record.size() - kDigestRecordHeaderSize) != count * kDigestEntrySize) return std::nullopt;
  std::vector<DigestEntry> entries;
  std::set<std::string> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = record.data() + kDigestRecordHeaderSize + i * kDigestEntrySize;
    // Without a NUL this yields the field's end, and the 16-character name then fails NameIsValid.
    const auto* name_end = std::find(e, e + kDigestNameSize, 0);
    DigestEntry entry;
    entry.name.assign(e, name_end);
    // The name is followed by NULs only, and the field holds at least one.
    if (!NameIsValid(entry.name) ||
        std::any_of(name_end, e + kDigestNameSize, [](std::uint8_t b) { return b != 0; }))
      return std::nullopt;
    if (!names.insert(entry.name).second) return std::nullopt;
    entry.decoded_length = ReadLe(e + kDigestNameSize, 8);
    std::copy(e + kDigestNameSize + 8, e + kDigestEntrySize, entry.digest.begin());
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::uint8_t> SerializeDigestRecord(std::span<const DigestEntry> entries) {
  std::vector<std::uint8_t> out(kDigestMagic.begin(), kDigestMagic.end());
  AppendLe(out, entries.size(), 4);
  std::set<std::string> names;
  for (const DigestEntry& e : entries) {
    if (!NameIsValid(e.name) || !names.insert(e.name).second)
      throw std::invalid_argument("digest record: bad or repeated name '" + e.name + "'");
    out.insert(out.end(), e.name.begin(), e.name.end());
    // Pads to the fixed width; "abc" gets 13 NULs, and a 15-character name still gets one.
    out.insert(out.end(), kDigestNameSize - e.name.size(), 0);
    AppendLe(out, e.decoded_length, 8);
    out.insert(out.end(), e.digest.begin(), e.digest.end());
  }
  return out;
}

}  // namespace payload
