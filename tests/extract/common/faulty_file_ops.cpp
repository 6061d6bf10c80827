/*
 * Wraps a real FileOps and strikes one chosen point in the run of calls. Each counted operation
 * goes through Allow, which numbers and logs it and then lets it pass, refuses it or throws the
 * simulated crash; a passed call goes to the real object. Beside the real disk the class keeps a
 * model, disk_, which successful operations update, so that CutPower can rebuild every folder seen
 * from what had been made durable. Operations that name a path call See before Allow, because the
 * model must hold a folder's state from before the first change to it.
 */
#include "tests/extract/common/faulty_file_ops.h"

namespace faults {
namespace {

// A staged file's name: ".<name>.<16 hex digits>.tmp".
bool IsStagedName(const std::string& name) {
  constexpr std::size_t kDigits = 16;
  const std::string tail = ".tmp";
  // The shortest match has 23 characters, as in ".a.0123456789abcdef.tmp": there the digits start
  // at index 3 and the dot before them is at 2. Testing the length first also keeps the
  // subtractions here and below from wrapping around.
  if (name.size() < 1 + 1 + kDigits + tail.size() + 1 || name[0] != '.' ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::size_t digits = name.size() - tail.size() - kDigits;
  if (name[digits - 1] != '.') return false;
  for (std::size_t i = digits; i < digits + kDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

FaultyFileOps::~FaultyFileOps() {
  // After a simulated crash both sets are already empty, so nothing is released twice.
  for (Handle file : open_) real_.Close(file);
  for (Handle lock : locks_) real_.UnlockFolder(lock);
}

void FaultyFileOps::See(const std::string& path) {
  if (!CutsPower()) return;
  const std::string folder = FolderOf(path);
  if (disk_.names.count(folder) != 0) return;
  std::map<std::string, int>& names = disk_.names[folder];
  std::vector<std::string> listed;
  // Goes to the real object directly, so filling the model takes no call number and cannot be
  // struck.
  real_.ListFolder(folder, &listed);
  for (const std::string& name : listed) {
    std::string bytes;
    if (real_.ReadSmallFile(folder + name, 1 << 24, &bytes) != Status::kOk) continue;
    const int id = disk_.next_id++;
    disk_.files[id] = Disk::File{bytes, bytes};
    names[name] = id;
  }
  disk_.synced[folder] = names;
}

void FaultyFileOps::CutPower() {
  for (const auto& [folder, synced] : disk_.synced) {
    std::vector<std::string> listed;
    real_.ListFolder(folder, &listed);
    // The folder is emptied first, then rebuilt from its synced names. After a rename that no
    // SyncFolder followed, the old name returns, and a file that the rename replaced returns with
    // its own durable bytes.
    for (const std::string& name : listed) real_.Remove(folder + name);
    for (const auto& [name, id] : synced) {
      std::string bytes = disk_.files[id].durable.value_or(std::string());
      if (mode_ == Mode::kPowerCutDamagingAt && IsStagedName(name) && !bytes.empty()) {
        // XOR with a nonzero value is sure to change the byte, and the length stays the same, so a
        // size check alone cannot notice the damage.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
      }
      Handle file = kNoFile;
      if (real_.CreateExclusive(folder + name, "", &file) != Status::kOk) continue;
      real_.Write(file, bytes.data(), bytes.size());
      real_.FlushAndClose(file);
    }
  }
}

plat::FileOps::Status FaultyFileOps::Struck(const char* name, const std::string& path) {
  return Status::Refused(Status::kFailed, name, path, "failed by the test");
}

bool FaultyFileOps::Allow(const char* name, bool changes_disk) {
  ++calls_;
  log_.push_back(name);
  if (hook_ && !dead_) hook_(calls_, name);
  // Calls made while the crash unwinds, from destructors for instance, are refused here and do not
  // throw again. They are still counted and logged.
  if (dead_) return false;
  switch (mode_) {
    case Mode::kNone:
      return true;
    case Mode::kFailOne:
      return calls_ != at_;
    case Mode::kFailFrom:
      // With `at` 5, a ReadFile as call 7 still works while a Rename as call 7 fails.
      return calls_ < at_ || !changes_disk;
    case Mode::kCrashAt:
    case Mode::kPowerCutAt:
    case Mode::kPowerCutDamagingAt:
      if (calls_ == at_) {
        dead_ = true;
        // Handles and locks go before CutPower, since some systems refuse to remove a file that is
        // open. Clearing the sets turns a later Close or UnlockFolder of the same handle into a
        // no-op.
        for (Handle file : open_) real_.Close(file);
        open_.clear();
        for (Handle lock : locks_) real_.UnlockFolder(lock);
        locks_.clear();
        if (CutsPower()) CutPower();
        throw SimulatedCrash{};
      }
      return true;
  }
  return true;
}

plat::FileOps::Target FaultyFileOps::InspectTarget(const std::string& path, Status* why) {
  See(path);
  if (!Allow("InspectTarget", false)) {
    if (why) *why = Struck("InspectTarget", path);
    return Target::kRefused;
  }
  return real_.InspectTarget(path, why);
}

plat::FileOps::Kind FaultyFileOps::KindOf(const std::string& path) {
  See(path);
  if (!Allow("KindOf", false)) return Kind::kOther;
  return real_.KindOf(path);
}

plat::FileOps::Status FaultyFileOps::CreateExclusive(const std::string& path,
                                                     const std::string& like, Handle* file) {
  See(path);
  if (!Allow("CreateExclusive", true)) return Struck("CreateExclusive", path);
  Status status = real_.CreateExclusive(path, like, file);
  if (status == Status::kOk) {
    open_.insert(*file);
    // The new file has no durable bytes, and its name is not among the synced ones until
    // SyncFolder.
    const int id = disk_.next_id++;
    disk_.files[id] = Disk::File{};
    disk_.names[FolderOf(path)][NameOf(path)] = id;
    disk_.open[*file] = id;
  }
  return status;
}

plat::FileOps::Status FaultyFileOps::Write(Handle file, const void* data, std::size_t count) {
  if (!Allow("Write", true)) return Struck("Write", "");
  Status written = real_.Write(file, data, count);
  if (!written.ok()) return written;
  auto it = disk_.open.find(file);
  if (it != disk_.open.end())
    disk_.files[it->second].written.append(static_cast<const char*>(data), count);
  return Status::kOk;
}

plat::FileOps::Status FaultyFileOps::FlushAndClose(Handle file) {
  // Allow runs while the handle is still in open_, so a crash at this very call closes it too.
  const bool allowed = Allow("FlushAndClose", true);
  // Closed by the crash.
  if (open_.erase(file) == 0) return Struck("FlushAndClose", "");
  if (!allowed) {
    real_.Close(file);  // a failed flush still closes the file
    return Struck("FlushAndClose", "");
  }
  Status flushed = real_.FlushAndClose(file);
  auto it = disk_.open.find(file);
  if (it != disk_.open.end()) {
    // After two writes of 2500 bytes, a power cut before this point leaves 0 bytes of the file and
    // one after it leaves 5000, provided its name was synced.
    if (flushed.ok()) disk_.files[it->second].durable = disk_.files[it->second].written;
    disk_.open.erase(it);
  }
  return flushed;
}

// Never fails and changes nothing on the disk: not a point to strike, so not counted.
void FaultyFileOps::Close(Handle file) {
  if (open_.erase(file) != 0) real_.Close(file);
}

plat::FileOps::Status FaultyFileOps::ReadFile(
    const std::string& path, std::uint64_t limit,
    const std::function<void(const char*, std::size_t)>& consume) {
  See(path);
  if (!Allow("ReadFile", false)) return Struck("ReadFile", path);
  return real_.ReadFile(path, limit, consume);
}

plat::FileOps::Status FaultyFileOps::Rename(const std::string& from, const std::string& to) {
  See(from);
  if (!Allow("Rename", true)) return Struck("Rename", from);
  Status status = real_.Rename(from, to);
  auto& names = disk_.names[FolderOf(from)];
  auto it = names.find(NameOf(from));
  // The name can be unknown to the model, as See lists folders only in the modes that cut power.
  // Both paths are taken to lie in the same folder.
  if (status == Status::kOk && it != names.end()) {
    const int id = it->second;
    names.erase(it);
    names[NameOf(to)] = id;
  }
  return status;
}

plat::FileOps::Status FaultyFileOps::Link(const std::string& existing, const std::string& link) {
  See(existing);
  if (!Allow("Link", true)) return Struck("Link", existing);
  // Refused only after Allow, so the attempt has a call number and can itself be struck.
  if (!hard_links_) return Status::Refused(Status::kUnsupported, "Link", existing, "no hard links");
  Status status = real_.Link(existing, link);
  auto& names = disk_.names[FolderOf(existing)];
  auto it = names.find(NameOf(existing));
  if (status == Status::kOk && it != names.end()) names[NameOf(link)] = it->second;
  return status;
}

plat::FileOps::Status FaultyFileOps::Remove(const std::string& path) {
  See(path);
  if (!Allow("Remove", true)) return Struck("Remove", path);
  Status status = real_.Remove(path);
  // Only the name goes. The bytes stay in disk_.files, because the synced names may still point to
  // them.
  if (status == Status::kOk) disk_.names[FolderOf(path)].erase(NameOf(path));
  return status;
}

plat::FileOps::Status FaultyFileOps::SyncFolder(const std::string& folder) {
  if (!Allow("SyncFolder", true)) return Struck("SyncFolder", folder);
  Status synced = real_.SyncFolder(folder);
  if (!synced.ok()) return synced;
  // Makes names durable, not contents: a file whose name is synced before its first flush comes
  // back empty.
  if (disk_.names.count(folder) != 0) disk_.synced[folder] = disk_.names[folder];
  return Status::kOk;
}

plat::FileOps::Status FaultyFileOps::ListFolder(const std::string& folder,
                                                std::vector<std::string>* names) {
  See(folder);
  if (!Allow("ListFolder", false)) return Struck("ListFolder", folder);
  return real_.ListFolder(folder, names);
}

plat::FileOps::Status FaultyFileOps::LockFolder(const std::string& folder, int wait_ms,
                                                Handle* lock) {
  See(folder);
  if (!Allow("LockFolder", false)) return Struck("LockFolder", folder);
  Status status = real_.LockFolder(folder, wait_ms, lock);
  if (status == Status::kOk) locks_.insert(*lock);
  return status;
}

// Never fails: not counted, like Close. A lock that the crash released is not released twice.
void FaultyFileOps::UnlockFolder(Handle lock) {
  if (locks_.erase(lock) != 0) real_.UnlockFolder(lock);
}

}  // namespace faults
