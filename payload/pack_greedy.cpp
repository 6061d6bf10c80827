// The greedy parse of one block: at each position the copy that saves the most bytes, else a
// literal. Literals are gathered and written as runs of up to 40 where a run is no larger than
// single literals. Its choices do not depend on flag groups, so Parse() records the items and
// Emit() replays them.

#include <algorithm>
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
using format::kRunMaxLength;
using format::kRunMinLength;

class GreedyParser final : public BlockParser {
 public:
  void Parse(Block block) override {
    items_.clear();
    MatchFinder finder(block.bytes, kFastLimits);
    const auto history = static_cast<std::int32_t>(block.history);
    const auto size = static_cast<std::int32_t>(block.bytes.size());
    for (std::int32_t p = 0; p < history; ++p) finder.Skip(p);
    base_ = block.bytes.data();
    std::int32_t pending = history;  // start of the literals not yet recorded
    auto flush_literals = [&](std::int32_t upto) {
      while (pending < upto) {
        const int n = std::min<std::int32_t>(kRunMaxLength, upto - pending);
        if (n >= kRunMinLength) {
          items_.push_back({Kind::kRun, pending, n, 0});
          pending += n;
        } else {
          items_.push_back({Kind::kLiteral, pending, 1, 0});
          pending += 1;
        }
      }
    };
    std::int32_t pos = history;
    while (pos < size) {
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
      Item item;
      if (gain == gain_near) {
        item = {Kind::kNear, pos, m.near_length, m.near_distance};
      } else if (gain == gain_middle) {
        item = {Kind::kMiddle, pos, m.middle_length, m.middle_distance};
      } else {
        item = {Kind::kFar, pos, far_len, m.far_distance};
      }
      items_.push_back(item);
      for (int j = 1; j < item.length; ++j) finder.Skip(pos + j);
      pos += item.length;
      pending = pos;
    }
    flush_literals(size);
  }

  void Emit(BodyWriter& writer) override {
    for (const Item& item : items_) {
      switch (item.kind) {
        case Kind::kLiteral:
          writer.Literal(base_[item.pos]);
          break;
        case Kind::kRun:
          writer.Run(base_ + item.pos, item.length);
          break;
        case Kind::kNear:
          writer.Near(item.distance, item.length);
          break;
        case Kind::kMiddle:
          writer.Middle(item.distance, item.length);
          break;
        case Kind::kFar:
          writer.Far(item.distance, item.length);
          break;
      }
    }
  }

 private:
  enum class Kind : std::uint8_t { kLiteral, kRun, kNear, kMiddle, kFar };
  struct Item {
    Kind kind;
    std::int32_t pos;  // where it starts in the block's bytes
    int length;
    int distance;
  };

  const std::uint8_t* base_ = nullptr;  // the block's bytes, history included
  std::vector<Item> items_;
};

}  // namespace

std::unique_ptr<BlockParser> MakeGreedyParser() { return std::make_unique<GreedyParser>(); }

}  // namespace payload::pack
