// The packer's match finder (see pack_match_finder.h).

#include "payload/pack_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace payload::pack {
namespace {

using format::kFarMaxDistance;
using format::kLongestCopy;
using format::kMiddleMaxDistance;
using format::kMiddleMaxLength;
using format::kNearMaxDistance;
using format::kNearMaxLength;
using format::kNearMinLength;

// A chain slot is reused only by the position kMiddleMaxDistance later, which is linked
// after every walk that could still reach the old one.
std::size_t ChainSlot(std::int32_t pos) {
  return static_cast<std::size_t>(pos) & (kMiddleMaxDistance - 1);
}
// A slot is reused only by the position kNearMaxDistance later, linked after every walk
// that could still reach the old one.
std::size_t NearSlot(std::int32_t pos) {
  return static_cast<std::size_t>(pos) & (kNearMaxDistance - 1);
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Number of equal bytes at `a` and `b`, at most `cap`; reads only within [a, a + cap) and
// [b, b + cap).
int CommonLength(const std::uint8_t* a, const std::uint8_t* b, int cap) {
  int n = 0;
  while (n + 8 <= cap) {
    const std::uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return n + std::countr_zero(x) / 8;
      } else {
        return n + std::countl_zero(x) / 8;
      }
    }
    n += 8;
  }
  while (n < cap && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

MatchFinder::MatchFinder(std::span<const std::uint8_t> data, SearchLimits limits)
    : data_(data),
      limits_(limits),
      near_head_(std::size_t{1} << 16, -1),
      near_chain_(kNearMaxDistance, -1),
      head_(kHashSize, -1),
      chain_(kMiddleMaxDistance, -1),
      tree_(2 * kTreeSlots, -1) {}

Matches MatchFinder::Find(std::int32_t pos) {
  Matches m;
  FindNear(pos, m);
  if (Available(pos) >= kCopyMinLength) {
    const std::uint32_t h = Hash(data_.data() + pos);
    SearchTree(pos, h, &m);
    // The tree's path often settles the middle copy: when the best match within reach of a
    // middle copy is as long as the longest of all (or as a middle copy can be), no other
    // can be longer. Otherwise the chain over the last 1024 positions decides.
    const int middle_cap = std::min<int>(kMiddleMaxLength, Available(pos));
    if (m.middle_length < std::min<int>(middle_cap, m.far_length)) {
      FindMiddle(pos, h, m);
    }
    ExtendLongMatch(pos, m);
    if (m.middle_length > m.far_length) {  // only when the tree search was cut short
      m.far_length = m.middle_length;
      m.far_distance = m.middle_distance;
    }
    Link(pos, h);
  }
  return m;
}

// Enters `pos` without reporting matches; for positions that a chosen copy covers.
void MatchFinder::Skip(std::int32_t pos) {
  if (Available(pos) >= kNearMinLength) LinkNear(pos, data_[pos] | (data_[pos + 1] << 8));
  if (Available(pos) >= kCopyMinLength) {
    const std::uint32_t h = Hash(data_.data() + pos);
    SearchTree(pos, h, nullptr);
    Link(pos, h);
  }
}

void MatchFinder::Link(std::int32_t pos, std::uint32_t h) {
  chain_[ChainSlot(pos)] = head_[h];
  head_[h] = pos;
}

// Near copies: a chain per two-byte value over the last 32 positions holds every position
// where a match of length 2 or more can start, so the near length is exact. Links `pos`.
void MatchFinder::FindNear(std::int32_t pos, Matches& m) {
  if (Available(pos) < kNearMinLength) return;
  const std::uint8_t* here = data_.data() + pos;
  const int cap = std::min<std::int32_t>(kNearMaxLength, Available(pos));
  const std::uint32_t pair = here[0] | (here[1] << 8);
  int best = 0;
  for (std::int32_t cand = near_head_[pair]; cand >= 0; cand = near_chain_[NearSlot(cand)]) {
    const std::int32_t d = pos - cand;
    if (d > kNearMaxDistance) break;
    const int len = CommonLength(here - d, here, cap);
    if (len > best) {
      best = len;
      m.near_distance = static_cast<std::uint8_t>(d);
      if (len == cap) break;
    }
  }
  m.near_length = static_cast<std::uint8_t>(best);
  LinkNear(pos, pair);
}

void MatchFinder::LinkNear(std::int32_t pos, std::uint32_t pair) {
  near_chain_[NearSlot(pos)] = near_head_[pair];
  near_head_[pair] = pos;
}

void MatchFinder::FindMiddle(std::int32_t pos, std::uint32_t h, Matches& m) const {
  const std::uint8_t* here = data_.data() + pos;
  const int cap = std::min<std::int32_t>(kMiddleMaxLength, Available(pos));
  int best = m.middle_length;
  int steps = limits_.middle_chain;
  for (std::int32_t cand = head_[h]; cand >= 0 && steps > 0; cand = chain_[ChainSlot(cand)]) {
    const std::int32_t d = pos - cand;
    if (d > kMiddleMaxDistance) break;
    --steps;
    // A candidate that differs at the byte just past the best length cannot improve it.
    if (here[best] != here[best - d]) continue;
    const int len = CommonLength(here - d, here, cap);
    if (len > best && len >= kCopyMinLength) {
      best = len;
      m.middle_distance = static_cast<std::uint16_t>(d);
      if (len == cap) break;
    }
  }
  m.middle_length = static_cast<std::uint8_t>(best);
}

// The tree orders positions by their next kTreeLength bytes only, which covers every plain far
// length and the first escape (256). A match that long is then followed further, for the
// 1024 and 4096 escapes; in a long repeat the match one position earlier, at the same
// distance, tells how far the bytes are already known to agree.
void MatchFinder::ExtendLongMatch(std::int32_t pos, Matches& m) {
  const int cap = std::min<std::int32_t>(kLongestCopy, Available(pos));
  if (m.far_length < kTreeLength || cap <= kTreeLength) return;
  const int d = m.far_distance;
  int known = kTreeLength;
  if (long_pos_ == pos - 1 && long_distance_ == d) known = std::max(known, long_length_ - 1);
  const std::uint8_t* here = data_.data() + pos;
  const int len = known + CommonLength(here - d + known, here + known, cap - known);
  m.far_length = static_cast<std::uint16_t>(len);
  long_pos_ = pos;
  long_distance_ = d;
  long_length_ = len;
}

// Searches the tree of hash `h` for the longest match at `pos` (into *m when given) and
// inserts `pos` as the new root, splitting the old tree around it.
void MatchFinder::SearchTree(std::int32_t pos, std::uint32_t h, Matches* m) {
  const std::uint8_t* here = data_.data() + pos;
  const int limit = std::min<std::int32_t>(kTreeLength, Available(pos));
  std::int32_t* smaller = &tree_[TreeNode(pos)];     // receives nodes ordered before `pos`
  std::int32_t* larger = &tree_[TreeNode(pos) + 1];  // receives nodes ordered after it
  int len_smaller = 0;
  int len_larger = 0;
  int best = 0;
  std::int32_t cand = head_[h];
  for (int steps = limits_.tree;; --steps) {
    const std::int32_t d = pos - cand;
    // Every node is older than its parent: a node out of reach ends the whole branch.
    if (cand < 0 || d > kFarMaxDistance || steps == 0) {
      *smaller = -1;
      *larger = -1;
      return;
    }
    std::int32_t* node = &tree_[TreeNode(cand)];
    const std::uint8_t* there = here - d;
    const int known = std::min(len_smaller, len_larger);  // bytes known equal on this path
    const int len = known + CommonLength(there + known, here + known, limit - known);
    if (m != nullptr && len >= kCopyMinLength) {
      if (len > best) {
        best = len;
        m->far_length = static_cast<std::uint16_t>(len);
        m->far_distance = static_cast<std::uint16_t>(d);
      }
      if (d <= kMiddleMaxDistance && len > m->middle_length) {
        m->middle_length = static_cast<std::uint8_t>(std::min(len, kMiddleMaxLength));
        m->middle_distance = static_cast<std::uint16_t>(d);
      }
    }
    if (len == limit) {
      // Equal as far as we look: `pos` takes the node's place and its children.
      *smaller = node[0];
      *larger = node[1];
      return;
    }
    if (there[len] < here[len]) {
      *smaller = cand;
      smaller = &node[1];
      cand = *smaller;
      len_smaller = len;
    } else {
      *larger = cand;
      larger = &node[0];
      cand = *larger;
      len_larger = len;
    }
  }
}

}  // namespace payload::pack
