#pragma once
// The packer's match finder: for each position of a piece of input, the longest copy of each
// copy class (near, middle, far) that can start there.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "payload/format.h"

namespace payload::pack {

// Middle and far copies share their shortest length.
inline constexpr int kCopyMinLength = format::kMiddleMinLength;
static_assert(format::kFarMinLength == kCopyMinLength);

// The longest copy of each class that can start at one position (0: none).
struct Matches {
  std::uint16_t far_length = 0;
  std::uint16_t far_distance = 0;
  std::uint16_t middle_distance = 0;
  std::uint8_t middle_length = 0;
  std::uint8_t near_length = 0;
  std::uint8_t near_distance = 0;
};

// How many candidates the finder may examine per position; bounds the time on repetitive input.
struct SearchLimits {
  int middle_chain;  // hash-chain steps within kMiddleMaxDistance
  int tree;          // binary-tree steps within kFarMaxDistance
};

inline constexpr SearchLimits kOptimalLimits{.middle_chain = 64, .tree = 64};
inline constexpr SearchLimits kFastLimits{.middle_chain = 8, .tree = 12};

// Finds, for every position in order, the longest copy of each class (see Matches).
//   near:   a chain per two-byte value over the last 32 positions: exact;
//   middle: a hash chain (three-byte hash) over the last 1024 positions;
//   far:    a binary tree per three-byte hash over the last 16384 positions, ordered by the bytes
//           that follow each position. The longest match lies next to the current position in
//           that order, so the search path, which also inserts the position, meets it.
// Find() or Skip() must be called for positions 0, 1, 2, ... of `data` in order. Matches reach
// back only to position 0 and forward only to the end of `data`, so a piece of input parsed on
// its own is given the bytes before it (up to kFarMaxDistance) as its first positions, entered
// with Skip(), and ends where its last copy may end.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, SearchLimits limits);

  Matches Find(std::int32_t pos);

  // Enters `pos` without reporting matches; for positions that a chosen copy covers, and for
  // the history in front of a piece.
  void Skip(std::int32_t pos);

 private:
  static constexpr int kHashBits = 16;
  static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
  // Tree nodes live in a ring; it is twice the window so that no node within reach shares a
  // slot with the position being inserted.
  static constexpr std::int32_t kTreeSlots = 2 * format::kFarMaxDistance;
  static constexpr int kTreeLength = 256;

  static std::uint32_t Hash(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  static std::size_t TreeNode(std::int32_t pos) {
    return 2 * (static_cast<std::size_t>(pos) & (kTreeSlots - 1));
  }
  std::int32_t Available(std::int32_t pos) const {
    return static_cast<std::int32_t>(data_.size()) - pos;
  }
  void Link(std::int32_t pos, std::uint32_t h);
  void FindNear(std::int32_t pos, Matches& m);
  void LinkNear(std::int32_t pos, std::uint32_t pair);
  void FindMiddle(std::int32_t pos, std::uint32_t h, Matches& m) const;
  void ExtendLongMatch(std::int32_t pos, Matches& m);
  void SearchTree(std::int32_t pos, std::uint32_t h, Matches* m);

  std::span<const std::uint8_t> data_;
  SearchLimits limits_;
  std::vector<std::int32_t> near_head_;   // latest position per two-byte value
  std::vector<std::int32_t> near_chain_;  // previous position with the same two bytes, per slot
  std::vector<std::int32_t> head_;        // latest position per hash: chain head and tree root
  std::vector<std::int32_t> chain_;       // previous position with the same hash, per ring slot
  std::vector<std::int32_t> tree_;        // two children per ring slot
  // The last match followed past kTreeLength.
  std::int32_t long_pos_ = -2;
  int long_distance_ = 0;
  int long_length_ = 0;
};

}  // namespace payload::pack
