#include "payload/extract.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/decoder.h"
#include "payload/streams.h"
#include "platform/files.h"

namespace payload {
namespace {

// The decoder's output goes straight into the staged file: the decoder already writes in large
// pieces, so no buffering is added here.
class StagedFileSink final : public ByteSink {
 public:
  explicit StagedFileSink(plat::StagedFile& file) : file_(file) {}
  void WriteBuffer(const void* src, std::size_t count) override { file_.Write(src, count); }

 private:
  plat::StagedFile& file_;
};

}  // namespace

struct StagedUpdate::Impl {
  ResourceLookup lookup;
  std::vector<std::unique_ptr<plat::StagedFile>> staged;  // in the order they were staged
};

StagedUpdate::StagedUpdate(ResourceLookup lookup) : impl_(std::make_unique<Impl>()) {
  impl_->lookup = std::move(lookup);
}

// Each StagedFile removes its temporary when destroyed uncommitted.
StagedUpdate::~StagedUpdate() = default;

void StagedUpdate::Stage(const std::string& resource_name, const std::string& target_path) {
  // The resource first: a missing one must fail before any file is created.
  std::optional<std::span<const std::uint8_t>> resource = impl_->lookup(resource_name);
  if (!resource) throw AppError(FormatMessage(msg::kResourceNotFound, resource_name));

  MemorySource source(*resource);
  StageFrom(source, resource_name, target_path);
}

void StagedUpdate::StageFrom(ByteSource& source, const std::string& payload_name,
                             const std::string& target_path) {
  auto file = std::make_unique<plat::StagedFile>(target_path);
  StagedFileSink sink(*file);
  try {
    DecodePayload(source, sink);
  } catch (const AppError& e) {
    // The decoder does not know which payload it decodes; the user is told.
    if (std::strcmp(e.what(), msg::kPayloadCorrupt) == 0) {
      throw AppError(FormatMessage(msg::kPayloadCorruptNamed, payload_name));
    }
    throw;
  }
  // Closed now, so that at most one payload's file is open at a time.
  file->Finish();
  impl_->staged.push_back(std::move(file));
}

void StagedUpdate::Commit() {
  std::vector<plat::StagedFile*> files;
  files.reserve(impl_->staged.size());
  for (auto& f : impl_->staged) files.push_back(f.get());
  // Committed or, on failure, discarded: either way these files are done with.
  auto staged = std::move(impl_->staged);
  impl_->staged.clear();
  plat::CommitStagedFiles(files);
}

}  // namespace payload
