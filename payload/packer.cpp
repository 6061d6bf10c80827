// The payload packer.
//
// The item grammar and its limits are in payload/format.h.
//
// Optimal mode works window by window. For every position the match finder records, per copy
// class, the longest match whose distance the class can express; a match of length L also
// offers every shorter length, so those three lengths describe every copy item that can start
// there. A backward dynamic programme over the window then finds, for every position and every
// "items already in the current flag group" state 0..7, the fewest body bytes that encode the
// rest of the window. Those eight costs never differ by more than one byte (the same parse from
// another state needs at most one more flag byte), so each position keeps only the least cost
// and a bit mask of the states that reach it. A forward walk then picks, item by item, one that
// keeps the least cost.
//
// Within one window (inputs up to kBlockSize + kLookahead bytes) the result is the exact
// optimum for the matches found. The finder examines a bounded number of candidates per
// position, and compares far candidates only over their first kTreeLength bytes when ordering
// them, so on very repetitive data a longer escape-length copy can be missed; on the sample
// payloads and on text the result equals that of an unbounded search.

#include "payload/packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "payload/format.h"
#include "payload/payload_header.h"

namespace payload {
namespace {

using format::kFarEscapeLengths;
using format::kFarMaxDistance;
using format::kFarMaxPlainLength;
using format::kLongestCopy;
using format::kMiddleMaxDistance;
using format::kMiddleMaxLength;
using format::kNearMaxDistance;
using format::kNearMaxLength;
using format::kNearMinLength;
using format::kRunMaxLength;
using format::kRunMinLength;
// Middle and far copies share their shortest length.
constexpr int kCopyMinLength = format::kMiddleMinLength;
static_assert(format::kFarMinLength == kCopyMinLength);

// The optimal parse works on windows of kBlockSize + kLookahead positions and writes the first
// kBlockSize (or a little more, to finish the item that crosses there).
constexpr int kBlockSize = 1 << 20;
constexpr int kLookahead = 1 << 16;

// The longest copy of each class that can start at one position (0: none).
struct Matches {
  std::uint16_t far_length = 0;
  std::uint16_t far_distance = 0;
  std::uint16_t middle_distance = 0;
  std::uint8_t middle_length = 0;
  std::uint8_t near_length = 0;
  std::uint8_t near_distance = 0;
};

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

// How many candidates the finder may examine per position; bounds the time on repetitive input.
struct SearchLimits {
  int middle_chain;  // hash-chain steps within kMiddleMaxDistance
  int tree;          // binary-tree steps within kFarMaxDistance
};

// Finds, for every position in order, the longest copy of each class (see Matches).
//   near:   a chain per two-byte value over the last 32 positions: exact;
//   middle: a hash chain (three-byte hash) over the last 1024 positions;
//   far:    a binary tree per three-byte hash over the last 16384 positions, ordered by the bytes
//           that follow each position. The longest match lies next to the current position in
//           that order, so the search path, which also inserts the position, meets it.
// Find() or Skip() must be called for positions 0, 1, 2, ... in order.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, SearchLimits limits)
      : data_(data),
        limits_(limits),
        near_head_(std::size_t{1} << 16, -1),
        near_chain_(kNearMaxDistance, -1),
        head_(kHashSize, -1),
        chain_(kMiddleMaxDistance, -1),
        tree_(2 * kTreeSlots, -1) {}

  Matches Find(std::int32_t pos) {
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
  void Skip(std::int32_t pos) {
    if (Available(pos) >= kNearMinLength) LinkNear(pos, data_[pos] | (data_[pos + 1] << 8));
    if (Available(pos) >= kCopyMinLength) {
      const std::uint32_t h = Hash(data_.data() + pos);
      SearchTree(pos, h, nullptr);
      Link(pos, h);
    }
  }

 private:
  static constexpr int kHashBits = 16;
  static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
  // Tree nodes live in a ring; it is twice the window so that no node within reach shares a
  // slot with the position being inserted.
  static constexpr std::int32_t kTreeSlots = 2 * kFarMaxDistance;
  static constexpr int kTreeLength = 256;

  std::int32_t Available(std::int32_t pos) const {
    return static_cast<std::int32_t>(data_.size()) - pos;
  }
  static std::uint32_t Hash(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  // A chain slot is reused only by the position kMiddleMaxDistance later, which is linked
  // after every walk that could still reach the old one.
  static std::size_t ChainSlot(std::int32_t pos) {
    return static_cast<std::size_t>(pos) & (kMiddleMaxDistance - 1);
  }
  static std::size_t TreeNode(std::int32_t pos) {
    return 2 * (static_cast<std::size_t>(pos) & (kTreeSlots - 1));
  }

  void Link(std::int32_t pos, std::uint32_t h) {
    chain_[ChainSlot(pos)] = head_[h];
    head_[h] = pos;
  }

  // Near copies: a chain per two-byte value over the last 32 positions holds every position
  // where a match of length 2 or more can start, so the near length is exact. Links `pos`.
  void FindNear(std::int32_t pos, Matches& m) {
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
  void LinkNear(std::int32_t pos, std::uint32_t pair) {
    near_chain_[NearSlot(pos)] = near_head_[pair];
    near_head_[pair] = pos;
  }
  // A slot is reused only by the position kNearMaxDistance later, linked after every walk
  // that could still reach the old one.
  static std::size_t NearSlot(std::int32_t pos) {
    return static_cast<std::size_t>(pos) & (kNearMaxDistance - 1);
  }

  void FindMiddle(std::int32_t pos, std::uint32_t h, Matches& m) const {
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
  void ExtendLongMatch(std::int32_t pos, Matches& m) {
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
  void SearchTree(std::int32_t pos, std::uint32_t h, Matches* m) {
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

constexpr SearchLimits kOptimalLimits{.middle_chain = 64, .tree = 64};
constexpr SearchLimits kFastLimits{.middle_chain = 8, .tree = 12};

// Appends items to a body, putting a flag byte in front of every group of eight items. No flag
// byte is written for a group that would have no item.
class BodyWriter {
 public:
  explicit BodyWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void Literal(std::uint8_t b) {
    StartItem(false);
    out_.push_back(b);
  }
  void Run(const std::uint8_t* bytes, int length) {
    StartItem(true);
    out_.push_back(static_cast<std::uint8_t>(((length - kRunMinLength) << 2) | 3));
    out_.insert(out_.end(), bytes, bytes + length);
  }
  void Near(int distance, int length) {
    StartItem(true);
    out_.push_back(static_cast<std::uint8_t>(((distance - 1) << 2) | (length - kNearMinLength)));
  }
  void Middle(int distance, int length) {
    StartItem(true);
    const int v = distance - 1;
    out_.push_back(static_cast<std::uint8_t>(0x80 | (v >> 4)));
    out_.push_back(static_cast<std::uint8_t>(((v & 0x0F) << 4) | (length - kCopyMinLength)));
  }
  void Far(int distance, int length) {
    StartItem(true);
    const int v = distance - 1;
    out_.push_back(static_cast<std::uint8_t>(0xC0 | (v >> 8)));
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    // Lengths 256, 1024 and 4096 have escape codes; the others are stored as length - 3.
    std::uint8_t b2 = static_cast<std::uint8_t>(length - kCopyMinLength);
    for (std::size_t i = 0; i < kFarEscapeLengths.size(); ++i) {
      if (length == kFarEscapeLengths[i]) b2 = static_cast<std::uint8_t>(format::kFarFirstEscape + i);
    }
    out_.push_back(b2);
  }
  // Items written so far, modulo 8: how many slots of the current flag byte are used.
  int GroupState() const { return static_cast<int>(items_ & 7); }

 private:
  void StartItem(bool coded) {
    if ((items_ & 7) == 0) {
      flag_at_ = out_.size();
      out_.push_back(0);
    }
    if (coded) out_[flag_at_] |= static_cast<std::uint8_t>(0x80u >> (items_ & 7));
    ++items_;
  }

  std::vector<std::uint8_t>& out_;
  std::size_t flag_at_ = 0;
  std::uint64_t items_ = 0;
};

// The cost to the end of a window from one position: `least` bytes from every state whose bit
// is set in `states`, least + 1 from the others.
struct Cost {
  std::uint32_t least;
  std::uint8_t states;
};

inline void Merge(Cost& acc, std::uint32_t value, std::uint8_t states) {
  if (value < acc.least) {
    acc = {value, states};
  } else if (value == acc.least) {
    acc.states |= states;
  }
}

class OptimalPacker {
 public:
  // `progress` (may be empty) is told the input bytes written after each window.
  OptimalPacker(std::span<const std::uint8_t> data, BodyWriter& writer,
                const std::function<void(std::uint64_t)>& progress)
      : data_(data), writer_(writer), finder_(data, kOptimalLimits), progress_(progress) {}

  // Each window is solved as if the input ended with it, but items are written only up to
  // kBlockSize into it; the rest of the window, which only steered the choices near that point,
  // is solved again as the start of the next window.
  void Run() {
    std::size_t start = 0;
    std::size_t found = 0;  // positions whose matches are in matches_, from `start`
    while (start < data_.size()) {
      const std::size_t end = std::min(data_.size(), start + kBlockSize + kLookahead);
      matches_.resize(end - start);
      for (std::size_t p = start + found; p < end; ++p) {
        matches_[p - start] = finder_.Find(static_cast<std::int32_t>(p));
      }
      const int len = static_cast<int>(end - start);
      SolveWindow(len);
      const int done = EmitWindow(start, len, end == data_.size() ? len : kBlockSize);
      matches_.erase(matches_.begin(), matches_.begin() + done);
      found = static_cast<std::size_t>(len - done);
      start += static_cast<std::size_t>(done);
      if (progress_) progress_(start);
    }
  }

 private:
  // The usable lengths of each class at window offset i, clipped to the window's end.
  struct Reach {
    int near, middle, far;
  };
  Reach ReachAt(int i, int len) const {
    const Matches& m = matches_[i];
    const int rest = len - i;
    return {std::min<int>(m.near_length, rest), std::min<int>(m.middle_length, rest),
            std::min({static_cast<int>(m.far_length), kFarMaxPlainLength, rest})};
  }

  // The least of least_[q] over q in [lo, hi], with the states of every q that reaches it.
  Cost RangeLeast(int lo, int hi) const {
    const std::uint32_t* v = least_.data() + lo;
    const std::uint8_t* st = states_.data() + lo;
    const int n = hi - lo + 1;
    std::uint32_t m = UINT32_MAX;
    for (int j = 0; j < n; ++j) m = std::min(m, v[j]);
    std::uint8_t states = 0;
    for (int j = 0; j < n; ++j) states |= (v[j] == m) ? st[j] : 0;
    return {m, states};
  }

  // minima_ holds, for the positions from the current i + 3 up, those whose least_ is no
  // larger than that of every position before them, nearest last: least_ does not grow from
  // the back to the front. The least over [i + 3, hi] is then that of the frontmost entry not
  // beyond hi, shared by the entries behind it with the same value.
  void PushMinimum(int q) {
    while (!minima_.empty() && least_[minima_.back()] > least_[q]) minima_.pop_back();
    minima_.push_back(q);
  }
  Cost LeastFromCopyStart(int hi) const {
    // Entries run from the farthest position (front) to the nearest (back).
    const auto it =
        std::partition_point(minima_.begin(), minima_.end(), [&](int q) { return q > hi; });
    const std::uint32_t m = least_[*it];
    std::uint8_t states = 0;
    for (auto j = it; j != minima_.end() && least_[*j] == m; ++j) states |= states_[*j];
    return {m, states};
  }

  void SolveWindow(int len) {
    least_.assign(static_cast<std::size_t>(len) + 1, 0);
    states_.assign(static_cast<std::size_t>(len) + 1, 0xFF);
    // Literal runs from i end at q in [i + 9, i + 40] and cost 1 + (q - i) + least_[q]: the
    // least of key(q) = least_[q] + q over that window, kept as the window slides down in a
    // queue of ends whose keys do not decrease from the front (ties kept for their states).
    auto key = [&](int q) { return least_[q] + static_cast<std::uint32_t>(q); };
    std::array<int, 64> ring;  // the queue: more than the 32 ends a window holds
    unsigned front = 0;
    unsigned back = 0;  // one past the last
    minima_.clear();
    for (int i = len - 1; i >= 0; --i) {
      if (i + kCopyMinLength <= len) PushMinimum(i + kCopyMinLength);
      // best: least over every item of (item bytes + cost from its end), as a Cost whose
      // state bits are those of the state the item leaves the group in.
      Cost best{least_[i + 1] + 1, states_[i + 1]};
      const int rest = len - i;
      if (rest >= kRunMinLength) {
        const int q = i + kRunMinLength;
        while (back != front && key(ring[(back - 1) & 63]) > key(q)) --back;
        ring[back++ & 63] = q;
        while (ring[front & 63] > i + kRunMaxLength) ++front;
        const std::uint32_t m = key(ring[front & 63]);
        std::uint8_t states = 0;
        for (unsigned j = front; j != back && key(ring[j & 63]) == m; ++j) {
          states |= states_[ring[j & 63]];
        }
        Merge(best, m - static_cast<std::uint32_t>(i) + 1, states);
      }
      const Reach r = ReachAt(i, len);
      for (int l = kNearMinLength; l <= r.near; ++l) {
        Merge(best, least_[i + l] + 1, states_[i + l]);
      }
      if (r.far >= kCopyMinLength) {
        Cost span{UINT32_MAX, 0};
        if (r.middle >= kCopyMinLength) {
          span = RangeLeast(i + kCopyMinLength, i + r.middle);
          Merge(best, span.least + 2, span.states);
        }
        if (r.far > r.middle) {
          // Long ranges (long matches) from the stack of minima, short ones by a scan.
          const Cost more = r.far - r.middle > 32
                                ? LeastFromCopyStart(i + r.far)
                                : RangeLeast(i + std::max(r.middle + 1, kCopyMinLength), i + r.far);
          Merge(span, more.least, more.states);
        }
        Merge(best, span.least + 3, span.states);
        const int far_full = std::min<int>(matches_[i].far_length, rest);
        for (int l : kFarEscapeLengths) {
          if (l <= far_full) Merge(best, least_[i + l] + 3, states_[i + l]);
        }
      }
      // From state k an item leads to state k + 1 (bit k of `next`), and from state 0 it also
      // pays for a new flag byte. The true costs of the states differ by at most one, so when
      // some state other than 0 reaches best.least, state 0 reaches best.least + 1.
      const std::uint8_t next = static_cast<std::uint8_t>((best.states >> 1) | (best.states << 7));
      if ((next & 0xFE) != 0) {
        least_[i] = best.least;
        states_[i] = next & 0xFE;
      } else {
        least_[i] = best.least + 1;
        states_[i] = static_cast<std::uint8_t>(0xFE | (next & 1));
      }
    }
  }

  std::uint32_t CostAt(int i, int state) const {
    return least_[i] + (((states_[i] >> state) & 1) ? 0 : 1);
  }

  // Writes the chosen items from the window's start until at least `limit` positions are
  // covered; returns how many are.
  int EmitWindow(std::size_t start, int len, int limit) {
    const std::uint8_t* base = data_.data() + start;
    int i = 0;
    while (i < limit) {
      const int k = writer_.GroupState();
      const int next = (k + 1) & 7;
      const std::uint32_t target = CostAt(i, k) - (k == 0 ? 1 : 0);
      auto fits = [&](int l, std::uint32_t bytes) { return bytes + CostAt(i + l, next) == target; };
      const Matches& m = matches_[i];
      const Reach r = ReachAt(i, len);
      const int rest = len - i;
      int step = 0;
      for (int l : kFarEscapeLengths) {
        if (l <= std::min<int>(m.far_length, rest) && fits(l, 3)) {
          writer_.Far(m.far_distance, l);
          step = l;
        }
        if (step) break;
      }
      for (int l = r.far; step == 0 && l >= kCopyMinLength; --l) {
        if (l <= r.middle && fits(l, 2)) {
          writer_.Middle(m.middle_distance, l);
          step = l;
        } else if (fits(l, 3)) {
          writer_.Far(m.far_distance, l);
          step = l;
        }
      }
      for (int l = r.near; step == 0 && l >= kNearMinLength; --l) {
        if (fits(l, 1)) {
          writer_.Near(m.near_distance, l);
          step = l;
        }
      }
      for (int l = std::min(kRunMaxLength, rest); step == 0 && l >= kRunMinLength; --l) {
        if (fits(l, 1 + l)) {
          writer_.Run(base + i, l);
          step = l;
        }
      }
      if (step == 0) {
        // The only item left; it must be the one the programme chose.
        writer_.Literal(base[i]);
        step = 1;
      }
      i += step;
    }
    return i;
  }

  std::span<const std::uint8_t> data_;
  BodyWriter& writer_;
  MatchFinder finder_;
  std::vector<Matches> matches_;
  // Per window offset: the fewest bytes to the window's end, and the states that reach it.
  std::vector<std::uint32_t> least_;
  std::vector<std::uint8_t> states_;
  std::vector<int> minima_;
  const std::function<void(std::uint64_t)>& progress_;
};

// Greedy: at each position the copy that saves the most bytes, else a literal. Literals are
// gathered and written as runs of up to 40 where a run is no larger than single literals.
// `progress` (may be empty) is told the input bytes passed about once per MiB.
void PackGreedy(std::span<const std::uint8_t> data, BodyWriter& writer,
                const std::function<void(std::uint64_t)>& progress) {
  constexpr std::int32_t kProgressStep = 1 << 20;
  std::int32_t next_report = kProgressStep;
  MatchFinder finder(data, kFastLimits);
  const std::int32_t size = static_cast<std::int32_t>(data.size());
  std::int32_t pending = 0;  // start of the literals not yet written
  auto flush_literals = [&](std::int32_t upto) {
    while (pending < upto) {
      const int n = std::min<std::int32_t>(kRunMaxLength, upto - pending);
      if (n >= kRunMinLength) {
        writer.Run(data.data() + pending, n);
        pending += n;
      } else {
        writer.Literal(data[pending]);
        pending += 1;
      }
    }
  };
  std::int32_t pos = 0;
  while (pos < size) {
    if (pos >= next_report && progress) {
      progress(static_cast<std::uint64_t>(pos));
      next_report = pos + kProgressStep;
    }
    const Matches m = finder.Find(pos);
    int far_len = m.far_length;
    if (far_len > kFarMaxPlainLength) {
      far_len = far_len >= kFarEscapeLengths[2]   ? kFarEscapeLengths[2]
                : far_len >= kFarEscapeLengths[1] ? kFarEscapeLengths[1]
                                                  : kFarEscapeLengths[0];
    }
    // Bytes saved against literals: length - item bytes.
    const int gain_near = m.near_length ? m.near_length - 1 : 0;
    const int gain_middle = m.middle_length ? m.middle_length - 2 : 0;
    const int gain_far = far_len ? far_len - 3 : 0;
    const int gain = std::max({gain_near, gain_middle, gain_far});
    if (gain <= 0) {
      ++pos;
      continue;
    }
    flush_literals(pos);
    int step;
    if (gain == gain_near) {
      writer.Near(m.near_distance, m.near_length);
      step = m.near_length;
    } else if (gain == gain_middle) {
      writer.Middle(m.middle_distance, m.middle_length);
      step = m.middle_length;
    } else {
      writer.Far(m.far_distance, far_len);
      step = far_len;
    }
    for (int j = 1; j < step; ++j) finder.Skip(pos + j);
    pos += step;
    pending = pos;
  }
  flush_literals(size);
  if (progress) progress(static_cast<std::uint64_t>(size));
}

}  // namespace

std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data, PackMode mode,
                                      const PackProgress& progress) {
  if (data.size() >= (std::size_t{1} << 31)) {
    throw std::length_error("payload input must be shorter than 2 GiB");
  }
  std::vector<std::uint8_t> out(kHeaderSize);
  BodyWriter writer(out);
  // Across window boundaries the optimal parse can lose a byte or so to a parse that never
  // stops; the promise that Optimal is never larger than Fast is kept by checking.
  const bool check =
      mode == PackMode::Optimal && data.size() > static_cast<std::size_t>(kBlockSize + kLookahead);
  const std::uint64_t total = data.size() * (check ? 2u : 1u);
  std::uint64_t passed = 0;  // bytes of the passes already finished
  const std::function<void(std::uint64_t)> report = [&](std::uint64_t done) {
    if (progress) progress(passed + done, total);
  };
  if (mode == PackMode::Optimal) {
    OptimalPacker(data, writer, report).Run();
    if (check) {
      passed = data.size();
      std::vector<std::uint8_t> greedy(kHeaderSize);
      BodyWriter greedy_writer(greedy);
      PackGreedy(data, greedy_writer, report);
      if (greedy.size() < out.size()) out.swap(greedy);
    }
  } else {
    PackGreedy(data, writer, report);
  }
  if (progress && data.empty()) progress(0, 0);
  PayloadHeader header;
  header.compressed_length = static_cast<std::uint32_t>(out.size() - kHeaderSize);
  header.decoded_length = static_cast<std::uint32_t>(data.size());
  const auto bytes = header.Serialize();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace payload
