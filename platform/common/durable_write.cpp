// Durable whole-file writes over FileOps (durable_write.h): a temporary beside the file, flushed,
// then renamed over it, then the folder synced, in that order, because a rename that reaches the
// disk before the data would leave an empty or partial file after a power cut.

#include "platform/common/durable_write.h"

#include <string>

#include "platform/common/commit_record.h"
#include "platform/file_ops.h"

namespace plat {

using Status = FileOps::Status;

Status CreateFresh(FileOps& ops, const std::string& folder, const std::string& name,
                   const char* suffix, const std::string& like, FileOps::Handle* file,
                   std::string* path) {
  Status status = Status::kExists;
  for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    *path = folder + commit::FreshName(name, suffix);
    status = ops.CreateExclusive(*path, like, file);
    if (status != Status::kExists) return status;
  }
  return Status::Refused(Status::kExists, "create", folder + name,
                         "every temporary name tried is taken");
}

Status WriteDurably(FileOps& ops, const std::string& folder, const std::string& temp_for,
                    const std::string& name, const std::string& like, const std::string& contents) {
  FileOps::Handle file = FileOps::kNoFile;
  std::string temp;
  Status created = CreateFresh(ops, folder, temp_for, ".tmp", like, &file, &temp);
  if (!created.ok()) return created;
  const Status written = ops.Write(file, contents.data(), contents.size());
  if (!written.ok()) {
    ops.Close(file);
    ops.Remove(temp);
    return written.OnPath(temp);
  }
  Status status = ops.FlushAndClose(file).OnPath(temp);
  if (status.ok()) status = ops.Rename(temp, folder + name);
  if (!status.ok()) {
    ops.Remove(temp);
    return status;
  }
  return ops.SyncFolder(folder);
}

}  // namespace plat
