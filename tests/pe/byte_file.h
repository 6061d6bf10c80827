/*
 * Moves whole files to and from byte vectors, and writes or reads integers at byte offsets, low
 * byte first whatever the host's order. Offsets go through at(), so a field past the end throws
 * std::out_of_range and never grows the vector.
 */
#pragma once
// Bytes of small test files, and little-endian fields written into them: shared by the tests
// that build executables byte by byte.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace test_bytes {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  // Bits above the low 16 are dropped: 0x10107 is stored as 07 01.
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t Get(const Bytes& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  // Goes from the highest byte down: 34 12 gives 0x12, then 0x1234.
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(Get(b, at, 4));
}

}  // namespace test_bytes
