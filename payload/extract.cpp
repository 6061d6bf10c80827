#include "payload/extract.h"

#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decoder.h"
#include "payload/payload_digest.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace payload {
namespace {

// The decoder's output goes straight into the staged file: the decoder already writes in large
// pieces, so no buffering is added here. The staged file hashes every piece as it goes by, on the
// decoding thread.
class StagedFileSink final : public ByteSink {
 public:
  StagedFileSink(plat::StagedFile& file, const std::function<void()>& before_write,
                 plat::Progress* progress)
      : file_(file), before_write_(before_write), progress_(progress) {}
  void WriteBuffer(const void* src, std::size_t count) override {
    if (before_write_) before_write_();
    file_.Write(src, count);
    if (progress_) progress_->done.fetch_add(count, std::memory_order_relaxed);
  }

 private:
  plat::StagedFile& file_;
  const std::function<void()>& before_write_;
  plat::Progress* progress_;
};

updater::AppError CorruptPayload(const std::string& name) {
  return updater::AppError(updater::ErrorKind::kPayloadCorrupt,
                           msg::Format(msg::kPayloadCorruptNamed, name));
}

// Decodes `source` into a new staged file for `target_path`, created through `ops`, and finishes
// it. `before_write` (when set) runs before the file is created and before every write; it may
// throw to abandon. Every write is counted in `progress` (when set). With `expected`, the decoded
// bytes must have its length and digest, or the payload is corrupt and the file is discarded.
std::unique_ptr<plat::StagedFile> DecodeIntoStagedFile(
    ByteSource& source, const std::string& payload_name, const std::string& target_path,
    plat::FileOps& ops, const std::function<void()>& before_write, plat::Progress* progress,
    const DigestEntry* expected) {
  if (before_write) before_write();
  auto file = std::make_unique<plat::StagedFile>(target_path, ops, progress);
  StagedFileSink sink(*file, before_write, progress);
  try {
    DecodePayload(source, sink);
  } catch (const updater::AppError& e) {
    // The decoder does not know which payload it decodes; the user is told.
    if (e.kind() == updater::ErrorKind::kPayloadCorrupt) throw CorruptPayload(payload_name);
    throw;
  }
  // A body that decodes without fault may still be the wrong bytes: a changed literal, or a
  // changed length that still parses.
  if (expected &&
      (file->length() != expected->decoded_length || file->digest() != expected->digest))
    throw CorruptPayload(payload_name);
  file->Finish();
  return file;
}

// Thrown into a payload's decoding once an earlier payload has failed: its work is of no use.
struct Abandoned {};

// The decoded length a payload's container header gives; 0 when it is too short to hold one
// (its decoding fails then).
std::uint64_t DecodedLength(std::span<const std::uint8_t> payload) {
  if (payload.size() < kHeaderSize) return 0;
  return PayloadHeader::Parse(payload.first<kHeaderSize>()).decoded_length;
}

}  // namespace

struct StagedUpdate::Impl {
  ResourceLookup lookup;
  plat::FileOps* ops = nullptr;
  std::vector<std::unique_ptr<plat::StagedFile>> staged;  // in the order they were staged
  // The executable's digest record, read at the first Stage or StageAll.
  std::optional<std::vector<DigestEntry>> digests;

  // Reads the digest record once. Every updater is built with one: a record that is missing or
  // not sound is corrupt, never a reason to install unchecked.
  void ReadDigests() {
    if (digests) return;
    const std::optional<std::span<const std::uint8_t>> record = lookup(kDigestResourceName);
    if (record) digests = ParseDigestRecord(*record);
    if (!digests) throw CorruptPayload(kDigestResourceName);
  }

  // The expected digest of payload `name`; a payload the record does not list makes the record
  // corrupt.
  const DigestEntry& Expected(const std::string& name) const {
    for (const DigestEntry& e : *digests)
      if (e.name == name) return e;
    throw CorruptPayload(kDigestResourceName);
  }
};

StagedUpdate::StagedUpdate(ResourceLookup lookup, plat::FileOps& ops)
    : impl_(std::make_unique<Impl>()) {
  impl_->lookup = std::move(lookup);
  impl_->ops = &ops;
}

// Each StagedFile removes its temporary when destroyed uncommitted.
StagedUpdate::~StagedUpdate() = default;

void StagedUpdate::Stage(const std::string& resource_name, const std::string& target_path) {
  // The resource first: a missing one must fail before any file is created.
  std::optional<std::span<const std::uint8_t>> resource = impl_->lookup(resource_name);
  if (!resource)
    throw updater::AppError(updater::ErrorKind::kResourceMissing,
                            msg::Format(msg::kResourceNotFound, resource_name));

  impl_->ReadDigests();
  const DigestEntry& expected = impl_->Expected(resource_name);
  MemorySource source(*resource);
  impl_->staged.push_back(DecodeIntoStagedFile(source, resource_name, target_path, *impl_->ops, {},
                                               nullptr, &expected));
}

void StagedUpdate::StageFrom(ByteSource& source, const std::string& payload_name,
                             const std::string& target_path) {
  impl_->staged.push_back(
      DecodeIntoStagedFile(source, payload_name, target_path, *impl_->ops, {}, nullptr, nullptr));
}

void StagedUpdate::StageAll(std::span<const Request> requests, unsigned threads,
                            plat::Progress* progress) {
  struct Job {
    const Request* request;
    std::span<const std::uint8_t> resource;
    const DigestEntry* expected;
    std::unique_ptr<plat::StagedFile> file;
    std::exception_ptr error;
  };
  // The resources first, in order: a missing one fails after the requests before it have been
  // staged and before any request after it is attempted, as when they are staged one by one.
  std::vector<Job> jobs;
  std::exception_ptr missing;
  // The stub, which has neither payloads nor a record, is told what it lacks first.
  if (!requests.empty() && !impl_->lookup(requests.front().resource_name)) {
    throw updater::AppError(updater::ErrorKind::kResourceMissing,
                            msg::Format(msg::kResourceNotFound, requests.front().resource_name));
  }
  impl_->ReadDigests();
  for (const Request& r : requests) {
    std::optional<std::span<const std::uint8_t>> resource = impl_->lookup(r.resource_name);
    if (!resource) {
      missing = std::make_exception_ptr(
          updater::AppError(updater::ErrorKind::kResourceMissing,
                            msg::Format(msg::kResourceNotFound, r.resource_name)));
      break;
    }
    jobs.push_back(Job{&r, *resource, &impl_->Expected(r.resource_name), nullptr, nullptr});
  }

  if (progress) {
    std::uint64_t total = 0;
    for (const Job& job : jobs) total += DecodedLength(job.resource);
    progress->total.store(total, std::memory_order_relaxed);
  }

  if (threads == 0) threads = plat::ProcessorCount();
  if (threads <= 1 || jobs.size() <= 1) {
    for (Job& job : jobs) {
      MemorySource source(job.resource);
      impl_->staged.push_back(DecodeIntoStagedFile(source, job.request->resource_name,
                                                   job.request->target_path, *impl_->ops, {},
                                                   progress, job.expected));
    }
  } else {
    // The lowest index of a job that has failed; the jobs behind it give up.
    std::atomic<std::size_t> first_failed{std::numeric_limits<std::size_t>::max()};
    std::vector<std::function<void()>> work;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      work.emplace_back([this, &jobs, &first_failed, progress, i] {
        Job& job = jobs[i];
        const std::function<void()> check = [&first_failed, i] {
          if (first_failed.load(std::memory_order_relaxed) < i) throw Abandoned{};
        };
        try {
          MemorySource source(job.resource);
          job.file =
              DecodeIntoStagedFile(source, job.request->resource_name, job.request->target_path,
                                   *impl_->ops, check, progress, job.expected);
        } catch (...) {
          job.error = std::current_exception();
          std::size_t seen = first_failed.load();
          while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
          }
        }
      });
    }
    plat::RunConcurrently(work);
    // As one by one: the jobs before the first failure are staged, that failure is reported,
    // and the files of the jobs behind it are discarded with `jobs`.
    for (Job& job : jobs) {
      if (job.error) std::rethrow_exception(job.error);
      impl_->staged.push_back(std::move(job.file));
    }
  }
  if (missing) std::rethrow_exception(missing);
}

plat::CommitCleanup StagedUpdate::Commit() {
  std::vector<plat::StagedFile*> files;
  files.reserve(impl_->staged.size());
  for (auto& f : impl_->staged) files.push_back(f.get());
  // Committed or, on failure, discarded: either way these files are done with.
  auto staged = std::move(impl_->staged);
  impl_->staged.clear();
  return plat::CommitStagedFiles(files);
}

}  // namespace payload
