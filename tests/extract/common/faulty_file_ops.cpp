#include "tests/extract/common/faulty_file_ops.h"

namespace faults {

FaultyFileOps::~FaultyFileOps() {
  for (Handle file : open_) real_.Close(file);
  for (Handle lock : locks_) real_.UnlockFolder(lock);
}

bool FaultyFileOps::Allow(const char* name, bool changes_disk) {
  ++calls_;
  log_.push_back(name);
  if (hook_ && !dead_) hook_(calls_, name);
  if (dead_) return false;
  switch (mode_) {
    case Mode::kNone:
      return true;
    case Mode::kFailOne:
      return calls_ != at_;
    case Mode::kFailFrom:
      return calls_ < at_ || !changes_disk;
    case Mode::kCrashAt:
      if (calls_ == at_) {
        dead_ = true;
        for (Handle file : open_) real_.Close(file);
        open_.clear();
        for (Handle lock : locks_) real_.UnlockFolder(lock);
        locks_.clear();
        throw SimulatedCrash{};
      }
      return true;
  }
  return true;
}

plat::FileOps::Target FaultyFileOps::InspectTarget(const std::string& path) {
  if (!Allow("InspectTarget", false)) return Target::kRefused;
  return real_.InspectTarget(path);
}

plat::FileOps::Status FaultyFileOps::CreateExclusive(const std::string& path,
                                                     const std::string& like, Handle* file) {
  if (!Allow("CreateExclusive", true)) return Status::kFailed;
  const Status status = real_.CreateExclusive(path, like, file);
  if (status == Status::kOk) open_.insert(*file);
  return status;
}

bool FaultyFileOps::Write(Handle file, const void* data, std::size_t count) {
  return Allow("Write", true) && real_.Write(file, data, count);
}

bool FaultyFileOps::FlushAndClose(Handle file) {
  const bool allowed = Allow("FlushAndClose", true);
  if (open_.erase(file) == 0) return false;  // closed by the crash
  if (!allowed) {
    real_.Close(file);  // a failed flush still closes the file
    return false;
  }
  return real_.FlushAndClose(file);
}

// Never fails and changes nothing on the disk: not a point to strike, so not counted.
void FaultyFileOps::Close(Handle file) {
  if (open_.erase(file) != 0) real_.Close(file);
}

plat::FileOps::Status FaultyFileOps::ReadSmallFile(const std::string& path, std::size_t limit,
                                                   std::string* contents) {
  if (!Allow("ReadSmallFile", false)) return Status::kFailed;
  return real_.ReadSmallFile(path, limit, contents);
}

plat::FileOps::Status FaultyFileOps::Rename(const std::string& from, const std::string& to) {
  if (!Allow("Rename", true)) return Status::kFailed;
  return real_.Rename(from, to);
}

plat::FileOps::Status FaultyFileOps::Link(const std::string& existing, const std::string& link) {
  if (!Allow("Link", true)) return Status::kFailed;
  if (!hard_links_) return Status::kUnsupported;
  return real_.Link(existing, link);
}

plat::FileOps::Status FaultyFileOps::Remove(const std::string& path) {
  if (!Allow("Remove", true)) return Status::kFailed;
  return real_.Remove(path);
}

bool FaultyFileOps::SyncFolder(const std::string& folder) {
  return Allow("SyncFolder", true) && real_.SyncFolder(folder);
}

bool FaultyFileOps::ListFolder(const std::string& folder, std::vector<std::string>* names) {
  return Allow("ListFolder", false) && real_.ListFolder(folder, names);
}

plat::FileOps::Status FaultyFileOps::LockFolder(const std::string& folder, int wait_ms,
                                                Handle* lock) {
  if (!Allow("LockFolder", false)) return Status::kFailed;
  const Status status = real_.LockFolder(folder, wait_ms, lock);
  if (status == Status::kOk) locks_.insert(*lock);
  return status;
}

// Never fails: not counted, like Close. A lock that the crash released is not released twice.
void FaultyFileOps::UnlockFolder(Handle lock) {
  if (locks_.erase(lock) != 0) real_.UnlockFolder(lock);
}

}  // namespace faults
