#pragma once
// The payload decoder.

#include <cstdint>
#include <memory>

#include "payload/streams.h"

namespace payload {

// Decodes one payload (16-byte header, then the compressed body) from `payload` into `output`.
// Reads the header and the N body bytes with exact reads; writes 1 MiB pieces whenever 2 MiB
// are buffered, then one final piece. A body that the source holds in memory (see
// ByteSource::ReadInPlace) is decoded where it lies, and memory stays within 3 MiB plus about
// 21 KiB; otherwise the body is read into a buffer of its own and memory stays within N + 256
// bytes + 3 MiB + 20 KiB, whatever the decoded size. Never reads or writes outside its buffers
// and the body: a corrupt body fails with an AppError (see docs/payload-format.md).
void DecodePayload(ByteSource& payload, ByteSink& output);

// Decodes payloads one after another exactly as DecodePayload does, but keeps its output buffer
// (3 MiB + 20 KiB) from one payload to the next, so that many small payloads cost no fresh
// memory each.
class PayloadDecoder {
 public:
  void Decode(ByteSource& payload, ByteSink& output);

 private:
  std::unique_ptr<std::uint8_t[]> out_;
};

}  // namespace payload
