// The payload packer.
//
// Item grammar (what the decoder reads), with the body bytes each item costs:
//   single literal                          1 byte
//   literal run   of 9..40 bytes            1 + length bytes
//   near copy     distance 1..32,    length 2..4                1 byte
//   middle copy   distance 1..1024,  length 3..18               2 bytes
//   far copy      distance 1..16384, length 3..255, 256, 1024 or 4096   3 bytes
// plus one flag byte in front of every group of eight items.
//
// Optimal mode works block by block. For every position of a block the match finder records,
// per copy class, the longest match whose distance the class can express; a match of length L
// also offers every shorter length, so those three lengths describe every copy item that can
// start there. A backward dynamic programme over the block then finds, for every position and
// every "items already in the current flag group" state 0..7, the fewest body bytes that encode
// the rest of the block. Those eight costs never differ by more than one byte (the same parse
// from another state needs at most one more flag byte), so each position keeps only the least
// cost and a bit mask of the states that reach it. A forward walk then picks, item by item, one
// that keeps the least cost. Within a block the result is the exact optimum for the matches
// found; blocks are cut at kBlockSize, which costs at most a few bytes per block.

#include "payload/packer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "payload/payload_header.h"

namespace payload {
namespace {

constexpr int kNearMaxDistance = 32;
constexpr int kNearMinLength = 2;
constexpr int kNearMaxLength = 4;
constexpr int kMiddleMaxDistance = 1024;
constexpr int kMiddleMaxLength = 18;
constexpr int kFarMaxDistance = 16384;
constexpr int kFarMaxPlainLength = 255;
constexpr int kCopyMinLength = 3;  // middle and far copies
constexpr int kLongestCopy = 4096;
constexpr int kRunMinLength = 9;
constexpr int kRunMaxLength = 40;
constexpr int kFarEscapeLengths[] = {256, 1024, 4096};

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Candidates examined per position; bounds the time on highly repetitive input.
constexpr int kOptimalChainDepth = 256;
constexpr int kFastChainDepth = 16;

// The longest copy of each class that can start at one position (0: none).
struct Matches {
  std::uint16_t far_length = 0;
  std::uint16_t far_distance = 0;
  std::uint16_t middle_distance = 0;
  std::uint8_t middle_length = 0;
  std::uint8_t near_length = 0;
  std::uint8_t near_distance = 0;
};

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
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

// Hash chains over the last kFarMaxDistance positions, keyed by the next three bytes (the
// shortest middle or far copy). Find() must be called for positions 0, 1, 2, ... in order.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, int max_depth)
      : data_(data), max_depth_(max_depth), head_(kHashSize, -1), prev_(kFarMaxDistance, -1) {}

  Matches Find(std::int32_t pos) {
    Matches m;
    const std::uint8_t* here = data_.data() + pos;
    const std::int32_t avail = static_cast<std::int32_t>(data_.size()) - pos;

    // Near copies: every distance is tried, so the near length is exact.
    const int near_cap = std::min<std::int32_t>(kNearMaxLength, avail);
    if (near_cap >= kNearMinLength) {
      const int reach = std::min<std::int32_t>(kNearMaxDistance, pos);
      int best = 0;
      if (near_cap == kNearMaxLength && std::endian::native == std::endian::little) {
        // Four bytes at once: the number of low zero bytes of the difference is the length.
        const std::uint32_t cur = Load32(here);
        for (int d = 1; d <= reach && best < kNearMaxLength; ++d) {
          const std::uint32_t x = Load32(here - d) ^ cur;
          const int len = x == 0 ? kNearMaxLength : std::countr_zero(x) / 8;
          if (len > best) {
            best = len;
            m.near_distance = static_cast<std::uint8_t>(d);
          }
        }
      } else {
        for (int d = 1; d <= reach && best < near_cap; ++d) {
          const int len = CommonLength(here - d, here, near_cap);
          if (len > best) {
            best = len;
            m.near_distance = static_cast<std::uint8_t>(d);
          }
        }
      }
      m.near_length = static_cast<std::uint8_t>(best >= kNearMinLength ? best : 0);
    }

    if (avail < kCopyMinLength) return m;
    const std::uint32_t h = Hash(here);
    const int cap = std::min<std::int32_t>(kLongestCopy, avail);
    int middle = 0;
    int far = 0;
    int depth = max_depth_;
    for (std::int32_t cand = head_[h]; cand >= 0 && depth > 0; cand = prev_[Slot(cand)], --depth) {
      const std::int32_t d = pos - cand;
      if (d > kFarMaxDistance) break;
      const bool middle_open = d <= kMiddleMaxDistance && middle < kMiddleMaxLength;
      const int must_beat = middle_open ? middle : far;
      // A candidate that differs at the byte just past the length to beat cannot improve it.
      if (here[must_beat] != here[must_beat - d]) continue;
      const int len = CommonLength(here - d, here, cap);
      if (len < kCopyMinLength) continue;
      if (middle_open && len > middle) {
        middle = std::min(len, kMiddleMaxLength);
        m.middle_distance = static_cast<std::uint16_t>(d);
      }
      if (len > far) {
        far = len;
        m.far_distance = static_cast<std::uint16_t>(d);
        if (len == cap) break;
      }
    }
    m.middle_length = static_cast<std::uint8_t>(middle);
    m.far_length = static_cast<std::uint16_t>(far);

    Insert(pos, h);
    return m;
  }

  // Enters `pos` into the chains without searching; for positions a chosen copy covers.
  void Skip(std::int32_t pos) {
    if (static_cast<std::int32_t>(data_.size()) - pos >= kCopyMinLength) {
      Insert(pos, Hash(data_.data() + pos));
    }
  }

 private:
  static constexpr int kHashBits = 16;
  static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;

  void Insert(std::int32_t pos, std::uint32_t h) {
    prev_[Slot(pos)] = head_[h];
    head_[h] = pos;
  }

  static std::uint32_t Hash(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  // A slot is reused only by a position kFarMaxDistance later, which is never inserted before
  // every walk that could still reach the old one has finished.
  static std::size_t Slot(std::int32_t pos) {
    return static_cast<std::size_t>(pos) & (kFarMaxDistance - 1);
  }

  std::span<const std::uint8_t> data_;
  int max_depth_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
};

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
    std::uint8_t b2;
    switch (length) {
      case 4096: b2 = 0xFF; break;
      case 1024: b2 = 0xFE; break;
      case 256: b2 = 0xFD; break;
      default: b2 = static_cast<std::uint8_t>(length - kCopyMinLength); break;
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

inline std::uint32_t CostFrom(const Cost& c, int state) {
  return c.least + (((c.states >> state) & 1) ? 0 : 1);
}

class OptimalPacker {
 public:
  OptimalPacker(std::span<const std::uint8_t> data, BodyWriter& writer)
      : data_(data), writer_(writer), finder_(data, kOptimalChainDepth) {}

  void Run() {
    for (std::size_t start = 0; start < data_.size(); start += kBlockSize) {
      const std::size_t end = std::min(data_.size(), start + kBlockSize);
      FindMatches(start, end);
      SolveBlock(static_cast<int>(end - start));
      EmitBlock(start, static_cast<int>(end - start));
    }
  }

 private:
  void FindMatches(std::size_t start, std::size_t end) {
    matches_.resize(end - start);
    for (std::size_t p = start; p < end; ++p) {
      matches_[p - start] = finder_.Find(static_cast<std::int32_t>(p));
    }
  }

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

  void SolveBlock(int len) {
    cost_.assign(static_cast<std::size_t>(len) + 1, Cost{0, 0xFF});
    for (int i = len - 1; i >= 0; --i) {
      // best: least over every item of (item bytes + cost from its end), as a Cost whose
      // state bits are those of the state the item leaves the group in.
      Cost best{UINT32_MAX, 0};
      Merge(best, cost_[i + 1].least + 1, cost_[i + 1].states);
      const int rest = len - i;
      const int run_end = std::min(kRunMaxLength, rest);
      for (int l = kRunMinLength; l <= run_end; ++l) {
        Merge(best, cost_[i + l].least + 1 + l, cost_[i + l].states);
      }
      const Reach r = ReachAt(i, len);
      for (int l = kNearMinLength; l <= r.near; ++l) {
        Merge(best, cost_[i + l].least + 1, cost_[i + l].states);
      }
      if (r.far >= kCopyMinLength) {
        Cost span{UINT32_MAX, 0};
        for (int l = kCopyMinLength; l <= r.far; ++l) {
          Merge(span, cost_[i + l].least, cost_[i + l].states);
          if (l == r.middle) Merge(best, span.least + 2, span.states);
        }
        Merge(best, span.least + 3, span.states);
        const int far_full = std::min<int>(matches_[i].far_length, rest);
        for (int l : kFarEscapeLengths) {
          if (l <= far_full) Merge(best, cost_[i + l].least + 3, cost_[i + l].states);
        }
      }
      // From state k an item moves to state k + 1, and state 0 pays for a new flag byte.
      std::uint32_t value[8];
      std::uint32_t least = UINT32_MAX;
      for (int k = 0; k < 8; ++k) {
        value[k] = CostFrom(best, (k + 1) & 7) + (k == 0 ? 1 : 0);
        least = std::min(least, value[k]);
      }
      std::uint8_t states = 0;
      for (int k = 0; k < 8; ++k) {
        if (value[k] == least) states |= static_cast<std::uint8_t>(1u << k);
      }
      cost_[i] = {least, states};
    }
  }

  void EmitBlock(std::size_t start, int len) {
    const std::uint8_t* base = data_.data() + start;
    int i = 0;
    while (i < len) {
      const int k = writer_.GroupState();
      const int next = (k + 1) & 7;
      const std::uint32_t target = CostFrom(cost_[i], k) - (k == 0 ? 1 : 0);
      auto fits = [&](int l, std::uint32_t bytes) {
        return bytes + CostFrom(cost_[i + l], next) == target;
      };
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
  }

  std::span<const std::uint8_t> data_;
  BodyWriter& writer_;
  MatchFinder finder_;
  std::vector<Matches> matches_;
  std::vector<Cost> cost_;
};

// Greedy: at each position the copy that saves the most bytes, else a literal. Literals are
// gathered and written as runs of up to 40 where a run is no larger than single literals.
void PackGreedy(std::span<const std::uint8_t> data, BodyWriter& writer) {
  MatchFinder finder(data, kFastChainDepth);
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
    const Matches m = finder.Find(pos);
    int far_len = m.far_length;
    if (far_len > kFarMaxPlainLength) {
      far_len = far_len >= 4096 ? 4096 : far_len >= 1024 ? 1024 : 256;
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
}

}  // namespace

std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data, PackMode mode) {
  if (data.size() >= (std::size_t{1} << 31)) {
    throw std::length_error("payload input must be shorter than 2 GiB");
  }
  std::vector<std::uint8_t> out(kHeaderSize);
  BodyWriter writer(out);
  if (mode == PackMode::Optimal) {
    OptimalPacker(data, writer).Run();
  } else {
    PackGreedy(data, writer);
  }
  PayloadHeader header;
  header.compressed_length = static_cast<std::uint32_t>(out.size() - kHeaderSize);
  header.decoded_length = static_cast<std::uint32_t>(data.size());
  const auto bytes = header.Serialize();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace payload
