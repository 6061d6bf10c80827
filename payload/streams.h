#pragma once
// The two stream operations the decoder uses: read exactly k bytes, write exactly k bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace payload {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly `count` bytes into `dst`, or fails with AppError(ErrorKind::kStreamRead,
  // msg::kStreamReadError) when fewer are available.
  virtual void ReadBuffer(void* dst, std::size_t count) = 0;

  // For a source whose bytes already lie in memory: reads exactly `count` bytes without copying
  // them and returns where they lie (valid and unchanged for as long as the source's bytes are),
  // or fails as ReadBuffer does when fewer are available. A source that cannot lend its bytes
  // returns nullopt and reads nothing; the bytes are then read with ReadBuffer.
  virtual std::optional<std::span<const std::uint8_t>> ReadInPlace(std::size_t /*count*/) {
    return std::nullopt;
  }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes exactly `count` bytes, or fails with AppError(ErrorKind::kStreamWrite,
  // msg::kStreamWriteError) when fewer are accepted. A write of 0 bytes does nothing.
  virtual void WriteBuffer(const void* src, std::size_t count) = 0;
};

// A source over bytes in memory (a resource, a test fixture). Does not own them.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  void ReadBuffer(void* dst, std::size_t count) override;
  std::optional<std::span<const std::uint8_t>> ReadInPlace(std::size_t count) override;
  std::size_t Position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A sink that appends to a vector.
class VectorSink final : public ByteSink {
 public:
  void WriteBuffer(const void* src, std::size_t count) override;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> write_sizes;  // the size of every WriteBuffer call, in order
};

}  // namespace payload
