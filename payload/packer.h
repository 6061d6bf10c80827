#pragma once
// The payload packer: turns a file's bytes into a container (16-byte header, then the
// compressed body) that DecodePayload expands to exactly those bytes.
//
// The input is parsed in blocks of kPackBlockSize bytes (see PackOptions), several blocks at once
// on threads of their own, and the body is written block by block as it is made: memory stays
// within a few tens of MiB per thread whatever the input's size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "payload/streams.h"

namespace payload {

enum class PackMode {
  // The smallest body the item grammar allows, block by block: per block an optimal parse over
  // positions, with the flag byte that every eight items need counted in the cost. Matches are
  // searched over a bounded number of candidates per position, so time and memory stay linear
  // in the input. A block's parse is never larger than coding the block as literals, so the
  // body is at most about 1 + 1/40 + 1/320 times the input, plus a few bytes per block; on
  // every input tried (tests, fuzzing, the benchmark corpora) it is also no larger than Fast's.
  Optimal,
  // A greedy parse: much faster, somewhat larger.
  Fast,
};

// The input bytes of one block. A copy never crosses a block's end, which costs a few bytes
// per block at most; each block still reaches back into the 16 KiB before it.
inline constexpr std::size_t kPackBlockSize = std::size_t{1} << 20;
// Blocks parsed at once, at most: each thread holds about 20 bytes per byte of its block.
inline constexpr unsigned kMaxPackThreads = 4;

struct PackOptions {
  PackMode mode = PackMode::Optimal;
  // Threads that parse blocks at once; 0: one per processor, at most kMaxPackThreads. The
  // output does not depend on it.
  unsigned threads = 0;
  // Input bytes per block (at least 1). The output does depend on it; tests and benchmarks
  // change it, to cross many block ends or to parse an input as a single block.
  std::size_t block_size = kPackBlockSize;
};

// `progress`, when set, is called on the calling thread after each block is written, with the
// input bytes done so far and the input's size; the last call has done == total (0, 0 for an
// empty input).
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Fails with std::length_error when an input of `size` bytes cannot be packed: 2^31 bytes or more
// (the decoder compares U as a signed 32-bit number).
void RequirePackableSize(std::uint64_t size);

// Reads `size` input bytes from `input` (exact reads of a block or a few at a time) and writes
// the body to `body` (one write per block or so) such that a header {kSignature, N, U = size,
// reserved 0} in front of it makes a container that decodes to exactly those bytes; returns
// N, the body's length. Every copy reaches only into bytes already decoded and no item runs
// past U. Checks RequirePackableSize(size) before reading anything; failures of `input` and
// `body` pass through, with part of the body written.
std::uint32_t PackBody(ByteSource& input, std::uint64_t size, ByteSink& body,
                       const PackOptions& options = {}, const PackProgress& progress = {});

// Packs `data` into a whole container in memory, with PackBody.
std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data,
                                      const PackOptions& options,
                                      const PackProgress& progress = {});
std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data,
                                      PackMode mode = PackMode::Optimal,
                                      const PackProgress& progress = {});

}  // namespace payload
