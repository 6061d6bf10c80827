#pragma once
// A payload container as payloadtool describes it: `info` for a container file, `inspect` for
// each payload of an executable. The facts are found and the lines written here once, so both
// commands say the same thing in the same words.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "payload/payload_header.h"
#include "payload/streams.h"

namespace tools {

struct ContainerFacts {
  std::uint64_t size = 0;   // the bytes given: the container, and anything after it
  bool has_header = false;  // at least the 16-byte header
  payload::PayloadHeader header;
  std::uint64_t container_size = 0;  // 16 + the header's compressed length
  bool decodes = false;              // the body decodes without error
  std::string decode_error;          // why not
  std::uint64_t decoded_size = 0;    // what it decodes to

  // Decodes cleanly to exactly the header's decoded length.
  bool exact() const { return decodes && decoded_size == header.decoded_length; }
};

// Reads the header of `bytes` and decodes the body, giving the decoded bytes to `sink` (a hash,
// say). A decoding error is a fact, not a failure.
ContainerFacts ExamineContainer(std::span<const std::uint8_t> bytes, payload::ByteSink& sink);
// The same, the decoded bytes only counted.
ContainerFacts ExamineContainer(std::span<const std::uint8_t> bytes);

// Writes the header's fields, the container's size against the bytes given and whether the body
// decodes, one "name: value" line each, every line starting with `indent`. Returns exact().
bool DescribeContainer(const ContainerFacts& facts, const std::string& indent, std::ostream& out);

}  // namespace tools
