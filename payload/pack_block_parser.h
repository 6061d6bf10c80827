#pragma once
// The packer parses its input block by block. A block's parse is found from the block and the
// bytes before it (which its copies may reach into) alone, so blocks can be parsed on several
// threads at once; the items are then written block after block, in order, on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "payload/pack_body_writer.h"
#include "payload/packer.h"

namespace payload::pack {

// One block of input, behind the bytes its copies may reach (at most kFarMaxDistance of them).
struct Block {
  std::span<const std::uint8_t> bytes;  // the history, then the block
  std::size_t history = 0;              // how many of `bytes` come before the block
};

// Parses blocks for one mode. Parse() may run on any thread, one parser per thread; Emit()
// writes what the last Parse() found and needs the block's bytes unchanged until it returns.
class BlockParser {
 public:
  virtual ~BlockParser() = default;

  // Chooses the block's items; the last one ends exactly at the block's end. Copies reach only
  // into the block and its history.
  virtual void Parse(Block block) = 0;

  // Writes the items through `writer`, which may be in any flag-group state.
  virtual void Emit(BodyWriter& writer) = 0;
};

std::unique_ptr<BlockParser> MakeOptimalParser();
std::unique_ptr<BlockParser> MakeGreedyParser();

}  // namespace payload::pack
