/*
 * Changes the version inside a version record by parsing it into a tree of blocks, editing the
 * tree and writing it out again. SetVersion runs Parse, patches the fixed part in the root's
 * value, lets SetStrings update the text values, and has Serialize compute every length anew.
 * FileVersionOf uses the same parser but only reads, turning a parse failure into nullopt. Offsets
 * taken from the record are checked against its bounds before use, and damage is reported by
 * throwing through Fail.
 */
#include "pe/version_resource.h"

#include <algorithm>
#include <string>

namespace pe {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::size_t kFixedSize = 52;
// Parse calls itself for each child, so this bounds the stack a crafted or damaged record can use.
// The root is depth 0.
constexpr int kMaxDepth = 8;

[[noreturn]] void Fail(const std::string& what) {
  throw VersionRecordError("the version record is damaged: " + what);
}

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays 32.
std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

struct Block {
  std::uint16_t type = 0;         // 1: the value is text
  std::uint16_t value_units = 0;  // the value length field as it was (words or bytes)
  std::u16string key;
  Bytes value;
  std::vector<Block> children;
};

std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) Fail("a block runs past the end");
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The block at `at` of `b`, which ends at `end`.
Block Parse(std::span<const std::uint8_t> b, std::size_t at, std::size_t end, int depth) {
  if (depth > kMaxDepth) Fail("its blocks nest too deeply");
  const std::size_t length = U16(b, at);
  // The six header bytes are the least a block can have, so the caller's loop over children always
  // moves forward. The second test keeps a child inside its parent.
  if (length < 6 || at + length > end) Fail("a block's length does not fit its parent");
  const std::size_t block_end = at + length;
  Block block;
  block.value_units = U16(b, at + 2);
  block.type = U16(b, at + 4);
  std::size_t p = at + 6;
  for (;;) {
    if (p + 2 > block_end) Fail("a key has no end");
    const char16_t c = static_cast<char16_t>(U16(b, p));
    p += 2;
    if (c == 0) break;
    block.key += c;
  }
  // The padding after the key may reach past the block (and the record): the value then is
  // empty, and no position past the block's end is formed.
  p = std::min(Align4(p), block_end);
  // A text value counts UTF-16 units, any other value counts bytes: 8 units of text are 16 bytes.
  std::size_t value_size = block.type == 1 ? std::size_t{block.value_units} * 2 : block.value_units;
  value_size = std::min(value_size, block_end - p);
  block.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                     b.begin() + static_cast<std::ptrdiff_t>(p + value_size));
  p = Align4(p + value_size);
  // Fewer than six bytes left cannot hold a header, so they are taken as padding and dropped.
  while (p + 6 <= block_end) {
    block.children.push_back(Parse(b, p, block_end, depth + 1));
    p = Align4(p + U16(b, p));
  }
  return block;
}

void Put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Padding is measured from the block's own start. Each child begins at a multiple of 4 within its
// parent, so this agrees with Parse, which aligns from the start of the record.
void Serialize(const Block& block, Bytes& out) {
  const std::size_t start = out.size();
  Put16(out, 0);  // length, below
  Put16(out, block.value_units);
  Put16(out, block.type);
  for (char16_t c : block.key) Put16(out, c);
  Put16(out, 0);
  out.resize(Align4(out.size() - start) + start, 0);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children) {
    out.resize(Align4(out.size() - start) + start, 0);
    Serialize(child, out);
  }
  // Only now is the length known, children included. Padding before the next sibling is added by
  // the parent and is not counted, which is why Parse aligns after adding a child's length.
  const std::size_t length = out.size() - start;
  if (length > 0xFFFF) throw VersionRecordError("the version record would grow too large");
  out[start] = static_cast<std::uint8_t>(length);
  out[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void SetStrings(Block& block, const std::u16string& text) {
  for (Block& child : block.children) {
    if (child.type == 1 && child.children.empty() &&
        (child.key == u"FileVersion" || child.key == u"ProductVersion")) {
      child.value.clear();
      for (char16_t c : text) Put16(child.value, c);
      Put16(child.value, 0);
      child.value_units = static_cast<std::uint16_t>(text.size() + 1);
    } else {
      SetStrings(child, text);
    }
  }
}

}  // namespace

std::vector<std::uint8_t> SetVersion(std::span<const std::uint8_t> record, const Version& version) {
  Block root = Parse(record, 0, record.size(), 0);
  if (root.key != u"VS_VERSION_INFO") Fail("its first block is not VS_VERSION_INFO");
  if (root.value.size() < kFixedSize || root.value[0] != (kFixedSignature & 0xFF) ||
      root.value[1] != (kFixedSignature >> 8 & 0xFF) ||
      root.value[2] != (kFixedSignature >> 16 & 0xFF) || root.value[3] != (kFixedSignature >> 24)) {
    Fail("it has no fixed file information");
  }
  // Each half holds two 16-bit parts, the more significant one on top: 1.2.3 gives ms 0x00010002
  // and ls 0x00030000.
  const std::uint32_t ms = std::uint32_t{version.major} << 16 | version.minor;
  const std::uint32_t ls = std::uint32_t{version.patch} << 16;
  Put32(root.value, 8, ms);
  Put32(root.value, 12, ls);
  Put32(root.value, 16, ms);
  Put32(root.value, 20, ls);
  const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) +
                           "." + std::to_string(version.patch) + ".0";
  for (Block& child : root.children) {
    if (child.key == u"StringFileInfo") SetStrings(child, std::u16string(text.begin(), text.end()));
  }
  Bytes out;
  Serialize(root, out);
  return out;
}

std::optional<std::string> FileVersionOf(std::span<const std::uint8_t> record) {
  try {
    const Block root = Parse(record, 0, record.size(), 0);
    if (root.key != u"VS_VERSION_INFO" || root.value.size() < kFixedSize) return std::nullopt;
    // The halves are stored little-endian, so the upper part of each lies two bytes after the
    // lower one; hence the order 10, 8, 14, 12.
    const auto word = [&](std::size_t at) {
      return std::to_string(root.value[at] | root.value[at + 1] << 8);
    };
    return word(10) + "." + word(8) + "." + word(14) + "." + word(12);
  } catch (const VersionRecordError&) {
    return std::nullopt;
  }
}

}  // namespace pe
