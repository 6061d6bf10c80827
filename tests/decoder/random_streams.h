#pragma once
// Seeded random bodies that use every item kind: every near and short copy distance, long
// overlapping copies, the three length escapes, and, when asked for, outputs long enough to
// cross several flush boundaries.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "body_builder.h"

namespace payload::testing {

inline BodyBuilder RandomBody(std::mt19937& rng, std::size_t target_output) {
  auto uniform = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  // A small alphabet makes the literals themselves repetitive, as real data is.
  const std::size_t alphabet = uniform(0, 3) == 0 ? 256 : uniform(2, 16);
  auto byte = [&] { return static_cast<std::uint8_t>(uniform(0, alphabet - 1) * 7 + 1); };
  // Distances: often the short ones (pattern replication), otherwise anywhere in range.
  auto distance = [&](std::size_t max_kind, std::size_t produced) {
    const std::size_t max = std::min(max_kind, produced);
    switch (uniform(0, 3)) {
      case 0:
        return uniform(1, std::min<std::size_t>(16, max));
      case 1:
        return uniform(1, std::min<std::size_t>(64, max));
      default:
        return uniform(1, max);
    }
  };

  BodyBuilder b;
  while (b.expected().size() < target_output) {
    const std::size_t produced = b.expected().size();
    const std::size_t kind = produced == 0 ? uniform(0, 1) : uniform(0, 9);
    if (kind == 0) {
      b.Literal(byte());
    } else if (kind == 1) {
      std::vector<std::uint8_t> run(uniform(9, 40));
      for (auto& x : run) x = byte();
      b.Run(run);
    } else if (kind <= 3) {
      b.Near(distance(32, produced), uniform(2, 4));
    } else if (kind <= 5) {
      b.Middle(distance(1024, produced), uniform(3, 18));
    } else {
      static constexpr std::size_t kEscapes[] = {256, 1024, 4096};
      const std::size_t len = uniform(0, 4) == 0 ? kEscapes[uniform(0, 2)] : uniform(3, 255);
      b.Far(distance(16384, produced), len);
    }
  }
  return b;
}

}  // namespace payload::testing
