#pragma once
// The payload decoder.

#include "payload/streams.h"

namespace payload {

// Decodes one payload (16-byte header, then the compressed body) from `payload` into `output`.
// Reads the header and the N body bytes with exact reads; writes 1 MiB pieces whenever 2 MiB
// are buffered, then one final piece. Memory stays within N + 256 bytes + 3 MiB whatever the
// decoded size. Never reads or writes outside its buffers: a corrupt body fails with an
// AppError (see docs/payload-format.md).
void DecodePayload(ByteSource& payload, ByteSink& output);

}  // namespace payload
