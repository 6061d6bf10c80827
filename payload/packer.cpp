// The payload packer: reads the input a batch of blocks at a time, parses the blocks of a batch
// on threads of their own (pack_block_parser.h), then writes their items in order.
//
// Memory: the batch (threads × block size, plus the 16 KiB of history in front of it), each
// thread's parser (about 20 bytes per input byte of its block for Optimal) and the body of one
// block on its way to the sink.

#include "payload/packer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "payload/format.h"
#include "payload/pack_block_parser.h"
#include "payload/pack_body_writer.h"
#include "payload/payload_header.h"
#include "platform/threads.h"

namespace payload {
namespace {

constexpr std::size_t kHistory = format::kFarMaxDistance;

unsigned ThreadCount(const PackOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::min(plat::ProcessorCount(), kMaxPackThreads);
}

// Appends a body to a container in memory.
class AppendSink final : public ByteSink {
 public:
  explicit AppendSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void WriteBuffer(const void* src, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(src);
    out_.insert(out_.end(), p, p + count);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

void RequirePackableSize(std::uint64_t size) {
  if (size >= (std::uint64_t{1} << 31)) {
    throw std::length_error("payload input must be shorter than 2 GiB");
  }
}

std::uint32_t PackBody(ByteSource& input, std::uint64_t size, ByteSink& body,
                       const PackOptions& options, const PackProgress& progress) {
  RequirePackableSize(size);
  const std::size_t block_size = std::max<std::size_t>(options.block_size, 1);
  const std::size_t blocks = (size + block_size - 1) / block_size;
  const unsigned threads = static_cast<unsigned>(
      std::min<std::uint64_t>(ThreadCount(options), std::max<std::size_t>(blocks, 1)));

  std::vector<std::unique_ptr<pack::BlockParser>> parsers;
  for (unsigned t = 0; t < threads; ++t) {
    parsers.push_back(options.mode == PackMode::Optimal ? pack::MakeOptimalParser()
                                                        : pack::MakeGreedyParser());
  }
  // The batch: up to kHistory bytes already packed, then the blocks being packed.
  std::vector<std::uint8_t> batch(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kHistory + threads * block_size)));
  std::size_t history = 0;
  pack::BodyWriter writer(body);
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t batch_bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, threads * block_size));
    input.ReadBuffer(batch.data() + history, batch_bytes);
    const std::size_t count = (batch_bytes + block_size - 1) / block_size;
    std::vector<pack::Block> work(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t start = history + i * block_size;
      const std::size_t end = std::min(start + block_size, history + batch_bytes);
      const std::size_t from = start - std::min(start, kHistory);
      work[i] = {std::span<const std::uint8_t>(batch.data() + from, end - from), start - from};
    }
    // Parsers must not throw on their threads (an allocation may fail): the first failure is
    // passed on from here.
    std::vector<std::exception_ptr> failures(count);
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < count; ++i) {
      jobs.emplace_back([&, i] {
        try {
          parsers[i]->Parse(work[i]);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    }
    plat::RunConcurrently(jobs);
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    for (std::size_t i = 0; i < count; ++i) {
      parsers[i]->Emit(writer);
      writer.Flush();
      done += work[i].bytes.size() - work[i].history;
      if (progress) progress(done, size);
    }
    // The next batch's history: the last kHistory bytes of this one.
    const std::size_t filled = history + batch_bytes;
    history = std::min(filled, kHistory);
    std::memmove(batch.data(), batch.data() + filled - history, history);
  }
  writer.Finish();
  if (progress && size == 0) progress(0, 0);
  return static_cast<std::uint32_t>(writer.size());
}

std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data,
                                      const PackOptions& options, const PackProgress& progress) {
  std::vector<std::uint8_t> out(kHeaderSize);
  MemorySource source(data);
  AppendSink sink(out);
  PayloadHeader header;
  header.compressed_length = PackBody(source, data.size(), sink, options, progress);
  header.decoded_length = static_cast<std::uint32_t>(data.size());
  const auto bytes = header.Serialize();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::vector<std::uint8_t> PackPayload(std::span<const std::uint8_t> data, PackMode mode,
                                      const PackProgress& progress) {
  return PackPayload(data, PackOptions{.mode = mode}, progress);
}

}  // namespace payload
