// The optimal parse of one block.
//
// For every position the match finder records, per copy class, the longest match whose
// distance the class can express; a match of length L also offers every shorter length, so
// those three lengths describe every copy item that can start there. A backward dynamic
// programme over the block then finds, for every position and every "items already in the
// current flag group" state 0..7, the fewest body bytes that encode the rest of the block.
// Those eight costs never differ by more than one byte (the same parse from another state needs
// at most one more flag byte), so each position keeps only the least cost and a bit mask of the
// states that reach it. A forward walk then picks, item by item, one that keeps the least cost
// from the state the writer is in.
//
// So each block's parse is the exact optimum for the matches found, from whatever state the
// block starts in; it is never larger than coding the block as literals, one of the parses the
// programme weighs. The finder examines a bounded number of candidates per position, and
// compares far candidates only over their first 256 bytes when ordering them, so on very
// repetitive data a longer escape-length copy can be missed; on the sample payloads and on
// text the result equals that of an unbounded search.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "payload/format.h"
#include "payload/pack_block_parser.h"
#include "payload/pack_match_finder.h"

namespace payload::pack {
namespace {

using format::kFarEscapeLengths;
using format::kFarMaxPlainLength;
using format::kNearMinLength;
using format::kRunMaxLength;
using format::kRunMinLength;

// The cost to the end of a block from one position: `least` bytes from every state whose bit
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

class OptimalParser final : public BlockParser {
 public:
  void Parse(Block block) override {
    MatchFinder finder(block.bytes, kOptimalLimits);
    const auto history = static_cast<std::int32_t>(block.history);
    const auto size = static_cast<std::int32_t>(block.bytes.size());
    for (std::int32_t p = 0; p < history; ++p) finder.Skip(p);
    matches_.resize(static_cast<std::size_t>(size - history));
    for (std::int32_t p = history; p < size; ++p) matches_[p - history] = finder.Find(p);
    base_ = block.bytes.data() + history;
    len_ = size - history;
    Solve(len_);
  }

  void Emit(BodyWriter& writer) override { EmitBlock(writer, base_, len_); }

 private:
  // The usable lengths of each class at block offset i, clipped to the block's end.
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

  void Solve(int len) {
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
        if (far_full >= kFarEscapeLengths[0]) {
          for (int l : kFarEscapeLengths) {
            if (l <= far_full) Merge(best, least_[i + l] + 3, states_[i + l]);
          }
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

  // Writes the chosen items from the block's start to its end.
  void EmitBlock(BodyWriter& writer, const std::uint8_t* base, int len) const {
    int i = 0;
    while (i < len) {
      const int k = writer.GroupState();
      const int next = (k + 1) & 7;
      const std::uint32_t target = CostAt(i, k) - (k == 0 ? 1 : 0);
      auto fits = [&](int l, std::uint32_t bytes) { return bytes + CostAt(i + l, next) == target; };
      const Matches& m = matches_[i];
      const Reach r = ReachAt(i, len);
      const int rest = len - i;
      int step = 0;
      for (int l : kFarEscapeLengths) {
        if (l <= std::min<int>(m.far_length, rest) && fits(l, 3)) {
          writer.Far(m.far_distance, l);
          step = l;
        }
        if (step) break;
      }
      for (int l = r.far; step == 0 && l >= kCopyMinLength; --l) {
        if (l <= r.middle && fits(l, 2)) {
          writer.Middle(m.middle_distance, l);
          step = l;
        } else if (fits(l, 3)) {
          writer.Far(m.far_distance, l);
          step = l;
        }
      }
      for (int l = r.near; step == 0 && l >= kNearMinLength; --l) {
        if (fits(l, 1)) {
          writer.Near(m.near_distance, l);
          step = l;
        }
      }
      for (int l = std::min(kRunMaxLength, rest); step == 0 && l >= kRunMinLength; --l) {
        if (fits(l, 1 + l)) {
          writer.Run(base + i, l);
          step = l;
        }
      }
      if (step == 0) {
        // The only item left; it must be the one the programme chose.
        writer.Literal(base[i]);
        step = 1;
      }
      i += step;
    }
  }

  // The block being parsed: its first byte and length.
  const std::uint8_t* base_ = nullptr;
  int len_ = 0;
  std::vector<Matches> matches_;
  // Per block offset: the fewest bytes to the block's end, and the states that reach it.
  std::vector<std::uint32_t> least_;
  std::vector<std::uint8_t> states_;
  std::vector<int> minima_;
};

}  // namespace

std::unique_ptr<BlockParser> MakeOptimalParser() { return std::make_unique<OptimalParser>(); }

}  // namespace payload::pack
