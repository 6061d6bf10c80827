/*
 * Implements the in-memory source and sink. Both read methods advance one shared position, so
 * copying and in-place reads can be mixed freely.
 */
#include "payload/streams.h"

#include <cstring>

#include "common/app_error.h"
#include "common/messages.h"

namespace payload {

void MemorySource::ReadBuffer(void* dst, std::size_t count) {
  // All or nothing: a short read consumes nothing and copies nothing.
  if (count > bytes_.size() - pos_)
    throw updater::AppError(updater::ErrorKind::kStreamRead, msg::kStreamReadError);
  if (count != 0) std::memcpy(dst, bytes_.data() + pos_, count);
  pos_ += count;
}

std::optional<std::span<const std::uint8_t>> MemorySource::ReadInPlace(std::size_t count) {
  // Comparing with the remainder avoids the overflow that pos_ + count could hit; pos_ never
  // passes the size, so the subtraction cannot wrap.
  if (count > bytes_.size() - pos_)
    throw updater::AppError(updater::ErrorKind::kStreamRead, msg::kStreamReadError);
  const std::span<const std::uint8_t> bytes = bytes_.subspan(pos_, count);
  pos_ += count;
  return bytes;
}

void VectorSink::WriteBuffer(const void* src, std::size_t count) {
  // Logged before the zero check, so empty writes are recorded too.
  write_sizes.push_back(count);
  const auto* p = static_cast<const std::uint8_t*>(src);
  if (count != 0) bytes.insert(bytes.end(), p, p + count);
}

}  // namespace payload
