#pragma once
// The byte-by-byte payload decoder that the real one is measured against. It follows the
// algorithm step by step with no shortcuts, and checks every input and history access, so
// it doubles as the definition of a corrupt body. Slow on purpose; test code only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace payload::testing {

enum class Outcome { kOk, kReadError, kCorrupt };

struct ReferenceResult {
  Outcome outcome = Outcome::kOk;
  std::vector<std::uint8_t> bytes;       // everything written, in order
  std::vector<std::size_t> write_sizes;  // the size of every write, in order
};

// Decodes the container `payload` (16-byte header, then the body). A payload shorter than
// 16 + N gives kReadError with nothing written; a corrupt body gives kCorrupt with the writes
// made before the corrupt item was reached.
//
// ReferenceDecoder keeps its buffers and its result from one call to the next (fuzzing runs it
// millions of times); ReferenceDecode is the same for one call.
// In the fuzz targets the reference is the oracle, not what is fuzzed: it is left out of the
// coverage instrumentation (it would only mirror the real decoder's paths) and of the sanitizers,
// which would make each of its byte-by-byte steps cost tens of instructions, so that an output
// of a few mebibytes took a tenth of a second. The decoder tests run it under the sanitizers.
#if defined(UPDATER_FUZZ_TARGET) && defined(__clang__)
#define UPDATER_REFERENCE_UNINSTRUMENTED \
  __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define UPDATER_REFERENCE_UNINSTRUMENTED
#endif

class ReferenceDecoder {
 public:
  // The result stays valid until the next call.
  const ReferenceResult& Decode(std::span<const std::uint8_t> payload) {
    r_.outcome = Outcome::kOk;
    r_.bytes.clear();
    r_.write_sizes.clear();
    Run(payload);
    return r_;
  }

 private:
  UPDATER_REFERENCE_UNINSTRUMENTED void Run(std::span<const std::uint8_t> payload) {
    ReferenceResult& r = r_;
    if (payload.size() < 16) {
      r.outcome = Outcome::kReadError;
      return;
    }
    auto le32 = [&](std::size_t at) {
      return std::uint32_t{payload[at]} | std::uint32_t{payload[at + 1]} << 8 |
             std::uint32_t{payload[at + 2]} << 16 | std::uint32_t{payload[at + 3]} << 24;
    };
    const std::size_t n = le32(4);
    const std::int32_t u = static_cast<std::int32_t>(le32(8));
    if (payload.size() - 16 < n) {
      r.outcome = Outcome::kReadError;
      return;
    }
    std::vector<std::uint8_t>& input = input_;
    input.assign(n + 256, 0);
    if (n != 0) std::memcpy(input.data(), payload.data() + 16, n);
    // Left uninitialised: every byte is written before it is read, and zeroing 3 MiB per call
    // would dominate the tests' run time under the sanitizers.
    if (!out_) out_.reset(new std::uint8_t[0x300000]);
    std::uint8_t* const out = out_.get();

    auto write = [&](std::size_t count) {
      r.write_sizes.push_back(count);
      r.bytes.insert(r.bytes.end(), out, out + count);
    };

    std::size_t in = 0;
    std::size_t buffered = 0;
    std::int64_t produced = 0;
    int bit = 0;
    std::uint8_t flags = input[in++];
    while (produced < u) {
      std::size_t count = 0;
      std::size_t dist = 0;
      std::size_t len = 0;
      if (in >= n) {  // every item needs at least one body byte
        r.outcome = Outcome::kCorrupt;
        return;
      }
      if ((flags & 0x80) == 0) {
        out[buffered] = input[in++];
        count = 1;
      } else {
        const std::uint8_t b0 = input[in++];
        if ((b0 & 0x80) == 0 && (b0 & 3) == 3) {
          count = (b0 >> 2) + 9;
          if (in + count > n) {
            r.outcome = Outcome::kCorrupt;
            return;
          }
          for (std::size_t i = 0; i < count; ++i) out[buffered + i] = input[in++];
        } else if ((b0 & 0x80) == 0) {
          dist = (b0 >> 2) + 1;
          len = (b0 & 3) + 2;
        } else {
          if (in >= n) {
            r.outcome = Outcome::kCorrupt;
            return;
          }
          const std::uint8_t b1 = input[in++];
          if ((b0 & 0x40) == 0) {
            dist = ((b0 & 0x3F) << 4) + (b1 >> 4) + 1;
            len = (b1 & 0x0F) + 3;
          } else {
            if (in >= n) {
              r.outcome = Outcome::kCorrupt;
              return;
            }
            const std::uint8_t b2 = input[in++];
            dist = (((b0 << 8) + b1) & 0x3FFF) + 1;
            len = b2 == 0xFF ? 4096 : b2 == 0xFE ? 1024 : b2 == 0xFD ? 256 : b2 + 3;
          }
        }
        if (len != 0) {
          if (static_cast<std::int64_t>(dist) > produced) {
            r.outcome = Outcome::kCorrupt;
            return;
          }
          for (std::size_t i = 0; i < len; ++i) out[buffered + i] = out[buffered + i - dist];
          count = len;
        }
      }
      buffered += count;
      produced += static_cast<std::int64_t>(count);
      flags = static_cast<std::uint8_t>(flags << 1);
      if (++bit == 8) {
        flags = input[in++];  // in <= n here: the trailing flag byte may be a spare one
        bit = 0;
      }
      if (buffered >= 0x200000) {
        write(0x100000);
        std::memmove(out, out + 0x100000, buffered - 0x100000);
        buffered -= 0x100000;
      }
    }
    write(buffered);
  }

  ReferenceResult r_;
  std::vector<std::uint8_t> input_;
  std::unique_ptr<std::uint8_t[]> out_;
};

inline ReferenceResult ReferenceDecode(std::span<const std::uint8_t> payload) {
  ReferenceDecoder decoder;
  return decoder.Decode(payload);
}

}  // namespace payload::testing
