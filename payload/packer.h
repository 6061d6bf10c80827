#pragma once
// The payload packer: turns a file's bytes into a complete container (16-byte header, then the
// compressed body) that DecodePayload expands to exactly those bytes.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace payload {

enum class PackMode {
  // The smallest body the item grammar allows: an optimal parse over positions, with the flag
  // byte that every eight items need counted in the cost. Matches are searched over a bounded
  // number of candidates per position, and long inputs are parsed in overlapping windows of
  // about 1 MiB, so time and memory stay linear in the input. Never larger than Fast.
  Optimal,
  // A greedy parse: much faster, somewhat larger.
  Fast,
};

// Packs `data` into a container: header {kSignature, N, U = data.size(), reserved 0} followed by
// N body bytes. The body is well formed: every copy reaches only into bytes already decoded, no
// item runs past U, and it decodes to exactly `data`. Fails with std::length_error when `data`
// is 2^31 bytes or longer (the decoder compares U as a signed 32-bit number).
//
// `progress`, when set, is called now and then (about once per MiB of input per pass) with the
// work done so far and the whole work, in input bytes over every pass the mode makes; the last
// call has done == total.
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data,
                                      PackMode mode = PackMode::Optimal,
                                      const PackProgress& progress = {});

}  // namespace payload
