// Staged replacement of files, all or nothing even across a crash: the protocol of files.h over
// the operations of file_ops.h. Written once for every OS; only FileOps differs.
//
// The commit, for targets T1..Tn in one folder with staged files S1..Sn:
//   1. flush and close every Si; check every Ti may be replaced; choose a backup name Bi for
//      each Ti that exists (PrepareCommit);
//   2. write the record listing (Ti, Si, Bi) and each Si's length and digest under a temporary
//      name, flush it, rename it into place, sync the folder (WriteCommitRecord);
//   3. for each i: keep Ti as Bi (a hard link; where there are none, Ti renamed to Bi), then
//      rename Si over Ti (SwapTargets; on a failure, UndoSwaps);
//   4. sync the folder: the commit is done and returns (FinishCommit);
//   5. the CommitCleanup it returns, run then or later: remove every Bi, remove the record, sync
//      the folder.
// Before the record is in place no target has been touched, so a crash leaves only temporaries
// that recovery removes. From then on every state is one that rolling forward completes: for
// each entry either Si still exists (rename it over Ti) or it has already become Ti. Undoing a
// failed step 3 walks back through states of the same kind (Ti renamed back to Si, Bi back to
// Ti), so if undoing stops half way the record still describes the folder and recovery rolls
// it forward. After step 4 every Si is gone and every Ti is new, so rolling forward finds
// nothing to rename and recovery only does what step 5 would have done. A crash in step 5
// leaves the record and what is left of the backups (the record goes last), or, after a power
// cut that kept only the record's removal, backups of targets that exist: recovery removes them
// as leftovers.
//
// Recovery rolls forward only staged files that still hold what the record says was written into
// them. When one does not (a sector lost in a power cut, a file changed before the next start),
// it rolls back instead, through states of the same kind in reverse: each new or missing Ti gets
// Bi back, a Ti that did not exist before is removed; the failing Si stays until the record is
// gone, so a recovery stopped half way is rolled back again by the next.
//
// Two runs of the program (two users, each with an instance of their own) may work on one
// folder. Everything above, from the first staged file to the end of step 5, and every recovery
// holds the folder's lock (FileOps::LockFolder), so neither ever sees the other's files half
// way: a recovery that finds the folder locked leaves it alone, and a staged file that finds it
// locked is refused. Within the process, the staged files, the cleanup and a recovery through
// one FileOps share one lock, taken by the first of them and released with the last.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/common/commit_record.h"
#include "platform/common/durable_write.h"
#include "platform/file_ops.h"
#include "platform/files.h"

namespace plat {
namespace {

using Status = FileOps::Status;

// A commit record holds a few short lines; anything much larger is not one of ours.
constexpr std::size_t kMaxRecordSize = 64 * 1024;

// The user's message for a target that cannot be replaced; `why` tells tools and tests the cause.
updater::AppError CannotCreate(const std::string& target, const Status& why) {
  return updater::AppError(updater::ErrorKind::kFile, msg::Format(msg::kCannotCreateFile, target),
                           why.Describe());
}

// The user's message for a staged file that cannot be written or finished.
updater::AppError CannotWrite(const Status& why) {
  return updater::AppError(updater::ErrorKind::kStreamWrite, msg::kStreamWriteError,
                           why.Describe());
}

std::string FolderOf(FileOps& ops, const std::string& path) {
  return path.substr(0, ops.NameStart(path));
}

std::string NameOf(FileOps& ops, const std::string& path) {
  return path.substr(ops.NameStart(path));
}

// Removes what is left of a finished or abandoned commit in `folder`: the backups, then the
// record. Failures are left for the next recovery; the record's is returned.
Status RemoveRecordAndBackups(FileOps& ops, const std::string& folder, const std::string& record,
                              const std::vector<commit::Entry>& entries) {
  for (const commit::Entry& e : entries) {
    if (!e.backup.empty()) ops.Remove(folder + e.backup);
  }
  const Status removed = ops.Remove(folder + record);
  ops.SyncFolder(folder);
  return removed == Status::kNotFound ? Status::kOk : removed;
}

// Carries out a decided commit: every entry's staged file becomes its target. A staged file
// that is gone has become its target already. Only regular files of this user move: a link, a
// folder or another user's file under one of the entry's names is not ours. Returns the path of
// what stops it, with *why the cause, or "" when done.
std::string RollForward(FileOps& ops, const std::string& folder,
                        const std::vector<commit::Entry>& entries, Status* why) {
  const auto not_ours = [&](const std::string& path) {
    *why = Status::Refused(Status::kFailed, "recover", path, "not a regular file of this user");
    return path;
  };
  for (const commit::Entry& e : entries) {
    std::string target = folder + e.target;
    std::string staged = folder + e.staged;
    const FileOps::Kind kind = ops.KindOf(staged);
    if (kind == FileOps::Kind::kOther) return not_ours(staged);
    const Status moved =
        kind == FileOps::Kind::kFile ? ops.Rename(staged, target) : Status::kNotFound;
    if (moved == Status::kOk) continue;
    if (moved != Status::kNotFound) {
      *why = moved;
      return target;
    }
    // Done before. The target cannot be missing then unless someone removed it; its old
    // contents, if kept, are better than nothing.
    if (!e.backup.empty() && ops.InspectTarget(target, nullptr) == FileOps::Target::kAbsent) {
      std::string backup = folder + e.backup;
      const FileOps::Kind kept = ops.KindOf(backup);
      if (kept == FileOps::Kind::kOther) return not_ours(backup);
      if (kept == FileOps::Kind::kFile) ops.Rename(backup, target);
    }
  }
  *why = ops.SyncFolder(folder);
  return why->ok() ? std::string() : folder + entries.front().target;
}

// Whether the staged files that a record lists, as far as they are still in the folder, hold what
// was written into them.
enum class StagedCheck {
  kSound,    // each has the length and digest the record gives
  kUnsound,  // one differs or cannot be read, or the record gives no digests (format 1)
  kNotOurs,  // one is a link, a folder or another user's file: *not_ours says which
};

StagedCheck CheckStagedFiles(FileOps& ops, const std::string& folder,
                             const std::vector<commit::Entry>& entries, std::string* not_ours) {
  for (const commit::Entry& e : entries) {
    const std::string staged = folder + e.staged;
    const FileOps::Kind kind = ops.KindOf(staged);
    if (kind == FileOps::Kind::kNone) continue;  // become its target already
    if (kind == FileOps::Kind::kOther) {
      *not_ours = staged;
      return StagedCheck::kNotOurs;
    }
    if (!e.digest) return StagedCheck::kUnsound;
    updater::ContentDigest digest;
    const Status read = ops.ReadFile(
        staged, e.length,
        [&digest](const char* data, std::size_t count) { digest.Update(data, count); });
    if (!read.ok() || digest.length() != e.length || digest.Finish() != *e.digest) {
      return StagedCheck::kUnsound;
    }
  }
  return StagedCheck::kSound;
}

// Undoes a decided commit whose staged files cannot be trusted: every target gets back what it
// held before. Where the target is new (its staged file gone) or missing (moved aside), its
// backup is renamed over it; a target that did not exist before and is new is removed. A backup
// that is a second name of a target never replaced stays, for the removal of the backups. Every
// step leaves a state that this function, run again, finishes: the staged file that failed the
// check stays until the record is gone. Only regular files of this user are acted on. Returns
// the path of what stops it, with *why the cause, or "" when done.
std::string RollBack(FileOps& ops, const std::string& folder,
                     const std::vector<commit::Entry>& entries, Status* why) {
  const auto not_ours = [&](const std::string& path) {
    *why = Status::Refused(Status::kFailed, "recover", path, "not a regular file of this user");
    return path;
  };
  for (const commit::Entry& e : entries) {
    std::string target = folder + e.target;
    const bool staged_left = ops.KindOf(folder + e.staged) != FileOps::Kind::kNone;
    const FileOps::Kind now = ops.KindOf(target);
    Status step;
    if (!e.backup.empty()) {
      const std::string backup = folder + e.backup;
      const FileOps::Kind kept = ops.KindOf(backup);
      if (kept == FileOps::Kind::kOther) return not_ours(backup);
      if (kept == FileOps::Kind::kFile && (!staged_left || now == FileOps::Kind::kNone)) {
        step = ops.Rename(backup, target);
      }
    } else if (!staged_left && now != FileOps::Kind::kNone) {
      // Made by this commit: the folder had no such file before.
      if (now == FileOps::Kind::kOther) return not_ours(target);
      step = ops.Remove(target);
    }
    if (!step.ok() && step != Status::kNotFound) {
      *why = step;
      return target;
    }
  }
  *why = ops.SyncFolder(folder);
  return why->ok() ? std::string() : folder + entries.front().target;
}

// This process's folder locks, each with the number of holders: staged files are made on
// several threads at once, and the cleanup releases the lock on yet another. (The Windows
// toolchain's runtime has no std::mutex; the map is guarded by a spin lock, held only while it
// is looked up or changed.)
class FolderLocks {
 public:
  static FolderLocks& Get() {
    static FolderLocks locks;
    return locks;
  }

  // kOk when the lock is held (taken now or before), kUnsupported when the file system has no
  // locks (the caller goes ahead without one); kLocked when another run still holds it after
  // `wait_ms`.
  // `waiting` (when given) is true while it waits for another run.
  Status Acquire(FileOps& ops, const std::string& folder, int wait_ms, std::atomic<bool>* waiting) {
    const Key key(&ops, folder);
    struct WaitFlag {
      std::atomic<bool>* flag;
      ~WaitFlag() {
        if (flag) flag->store(false);
      }
    } const wait_flag{waiting};
    constexpr int kSliceMs = 50;
    for (;;) {
      {
        const Guard guard(busy_);
        auto it = held_.find(key);
        if (it != held_.end()) {
          ++it->second.holders;
          return Status::kOk;
        }
      }
      // Waited for outside the guard, in slices: another thread of this process that takes the
      // lock meanwhile is found in the map.
      const int slice = wait_ms < kSliceMs ? wait_ms : kSliceMs;
      FileOps::Handle handle = FileOps::kNoFile;
      Status status = ops.LockFolder(folder, slice, &handle);
      if (status == Status::kOk) {
        const Guard guard(busy_);
        held_[key] = Held{handle, 1};
        return status;
      }
      if (status != Status::kLocked) return status;
      if (waiting && wait_ms > 0) waiting->store(true);
      if (wait_ms <= 0) {
        const Guard guard(busy_);
        auto it = held_.find(key);
        if (it == held_.end()) return status;
        ++it->second.holders;
        return Status::kOk;
      }
      wait_ms -= slice;
    }
  }

  void Release(FileOps& ops, const std::string& folder) {
    const Guard guard(busy_);
    auto it = held_.find(Key(&ops, folder));
    if (it == held_.end() || --it->second.holders > 0) return;
    ops.UnlockFolder(it->second.handle);
    held_.erase(it);
  }

 private:
  using Key = std::pair<FileOps*, std::string>;
  struct Held {
    FileOps::Handle handle = FileOps::kNoFile;
    int holders = 0;
  };
  class Guard {
   public:
    explicit Guard(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Guard() { flag_.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic_flag& flag_;
  };
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::map<Key, Held> held_;
};

// One holder's share of a folder's lock; released when it goes.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes a share of the lock; the status as FolderLocks::Acquire says.
  Status Take(FileOps& ops, const std::string& folder, int wait_ms,
              std::atomic<bool>* waiting = nullptr) {
    Release();
    Status status = FolderLocks::Get().Acquire(ops, folder, wait_ms, waiting);
    if (status == Status::kOk) {
      ops_ = &ops;
      folder_ = folder;
    }
    return status;
  }

  void Release() {
    if (ops_ != nullptr) FolderLocks::Get().Release(*ops_, folder_);
    ops_ = nullptr;
  }

 private:
  FileOps* ops_ = nullptr;
  std::string folder_;
};

std::atomic<int> lock_patience_ms{10 * 60 * 1000};

// Takes `lock` on `folder` for an update, waiting up to the patience set while another run
// holds it. kOk when it is held, or where the file system has no locks (the update goes ahead
// without one); otherwise why it cannot be had.
Status LockForUpdate(FolderLock& lock, FileOps& ops, const std::string& folder,
                     std::atomic<bool>* waiting) {
  const Status status = lock.Take(ops, folder, lock_patience_ms.load(), waiting);
  return status == Status::kUnsupported ? Status::kOk : status;
}

}  // namespace

void SetFolderLockPatience(std::chrono::milliseconds patience) {
  lock_patience_ms.store(static_cast<int>(patience.count()));
}

struct StagedFile::Impl {
  enum class State { kWriting, kFinished, kDiscarded, kCommitted };

  FileOps* ops = nullptr;
  std::string target;
  std::string folder;  // the target's folder, with its separator; "" for the working folder
  std::string name;    // the target's file name
  std::string temp;    // the staged file's full path
  FileOps::Handle file = FileOps::kNoFile;
  State state = State::kWriting;
  FolderLock lock;  // the folder's, from creation until the file is committed or discarded
  updater::ContentDigest written;  // of every byte written, for the commit record

  void Close() {
    if (file != FileOps::kNoFile) ops->Close(file);
    file = FileOps::kNoFile;
  }

  // As StagedFile::Finish and StagedFile::Discard.
  void Finish() {
    if (state == State::kFinished) return;
    if (state != State::kWriting) throw CannotWrite(Status::kFailed);
    const Status flushed = ops->FlushAndClose(file);
    file = FileOps::kNoFile;
    if (!flushed.ok()) throw CannotWrite(flushed.OnPath(temp));
    state = State::kFinished;
  }

  void Discard() {
    if (state == State::kCommitted || state == State::kDiscarded) return;
    Close();
    ops->Remove(temp);
    state = State::kDiscarded;
    lock.Release();
  }
};

StagedFile::StagedFile(const std::string& target_path, FileOps& ops, Progress* progress)
    : impl_(std::make_unique<Impl>()) {
  Impl& f = *impl_;
  f.ops = &ops;
  f.target = target_path;
  f.folder = FolderOf(ops, target_path);
  f.name = NameOf(ops, target_path);
  // A path ending in a separator names a folder, never a file.
  if (f.name.empty()) {
    throw CannotCreate(target_path,
                       Status::Refused(Status::kFailed, "create", target_path, "no file name"));
  }
  // The names of its staged file, backup and record could not be made without cutting it, and
  // two names cut alike would share them.
  if (f.name.size() > commit::kMaxTargetName) {
    throw CannotCreate(
        target_path, Status::Refused(Status::kFailed, "create", target_path, "file name too long"));
  }
  // Another run at work in the folder: its files must not be touched, nor mixed with ours. A
  // record of this target left by a run that ended half way (this process's recovery may have
  // found the folder locked by it) waits for the next recovery: nothing may be staged over it.
  Status why = LockForUpdate(f.lock, ops, f.folder, progress ? &progress->waiting : nullptr);
  // Waited for as long as an update may: the user is told that another run holds the folder,
  // not that a file cannot be made.
  if (why == Status::kLocked) {
    f.state = Impl::State::kDiscarded;  // nothing to remove
    throw updater::AppError(updater::ErrorKind::kFolderBusy, msg::kOtherUpdateRunning,
                            "another run holds the lock of '" + f.folder + "'");
  }
  if (why.ok() && ops.InspectTarget(f.folder + commit::RecordName(f.name), nullptr) !=
                      FileOps::Target::kAbsent) {
    why = Status::Refused(Status::kFailed, "create", target_path,
                          "the record of an unfinished update of it is in the folder");
  }
  const FileOps::Target state =
      why.ok() ? ops.InspectTarget(target_path, &why) : FileOps::Target::kRefused;
  if (state == FileOps::Target::kRefused) throw CannotCreate(target_path, why);

  const std::string like = state == FileOps::Target::kReplaceable ? target_path : std::string();
  const Status created = CreateFresh(ops, f.folder, f.name, ".tmp", like, &f.file, &f.temp);
  if (!created.ok()) {
    f.state = Impl::State::kDiscarded;  // nothing to remove
    throw CannotCreate(target_path, created);
  }
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Write(const void* data, std::size_t count) {
  if (impl_->state != Impl::State::kWriting) throw CannotWrite(Status::kFailed);
  if (count == 0) return;
  const Status written = impl_->ops->Write(impl_->file, data, count);
  if (!written.ok()) throw CannotWrite(written.OnPath(impl_->temp));
  impl_->written.Update(data, count);
}

std::uint64_t StagedFile::length() const { return impl_->written.length(); }

updater::Digest128 StagedFile::digest() const { return impl_->written.Finish(); }

void StagedFile::Finish() { impl_->Finish(); }

void StagedFile::Discard() { impl_->Discard(); }

const std::string& StagedFile::target_path() const { return impl_->target; }

struct CommitCleanup::Impl {
  FolderLock lock;  // the folder's, until the backups and the record are gone
  FileOps* ops = nullptr;
  std::string folder;
  std::string record;
  std::vector<commit::Entry> entries;
};

CommitCleanup::CommitCleanup() = default;
CommitCleanup::CommitCleanup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CommitCleanup::CommitCleanup(CommitCleanup&& other) noexcept = default;

CommitCleanup& CommitCleanup::operator=(CommitCleanup&& other) noexcept {
  if (this != &other) {
    Run();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

CommitCleanup::~CommitCleanup() { Run(); }

void CommitCleanup::Run() {
  // Taken first: whatever happens inside, it never runs twice.
  const std::unique_ptr<Impl> impl = std::move(impl_);
  if (impl) RemoveRecordAndBackups(*impl->ops, impl->folder, impl->record, impl->entries);
}

bool CommitCleanup::pending() const { return impl_ != nullptr; }

namespace {

using StagedState = StagedFile::Impl::State;

// How far the swap of one entry got: what undoing it has to put back.
struct SwapProgress {
  bool kept = false;         // the backup exists
  bool moved_aside = false;  // ... as the old target renamed, not as a second link to it
  bool replaced = false;     // the staged file stands at the target
};

// Prepare: everything that can fail without touching a target. Every file must still be
// writing or finished; each is finished (flushed and closed), and each target checked again
// (it may have changed since it was staged) and, when it exists, given a free backup name.
// Returns the record's entries, one per file in order. Throws the user's error (kStreamWrite for
// a file that cannot be finished or was discarded or committed, kCannotCreateFile for a target
// that may not be replaced or has no free backup name); nothing has been touched then, and the
// caller discards every file.
std::vector<commit::Entry> PrepareCommit(FileOps& ops, const std::string& folder,
                                         const std::vector<StagedFile::Impl*>& files) {
  for (const StagedFile::Impl* f : files) {
    if (f->state != StagedState::kWriting && f->state != StagedState::kFinished) {
      throw CannotWrite(Status::kFailed);
    }
  }
  for (StagedFile::Impl* f : files) f->Finish();
  std::vector<commit::Entry> entries;
  for (const StagedFile::Impl* f : files) {
    Status why;
    const FileOps::Target state = ops.InspectTarget(f->target, &why);
    std::string backup;
    if (state == FileOps::Target::kReplaceable) {
      for (int attempt = 0; attempt < kFreshNameAttempts && backup.empty(); ++attempt) {
        backup = commit::FreshName(f->name, ".bak");
        if (ops.InspectTarget(folder + backup, nullptr) != FileOps::Target::kAbsent) backup.clear();
      }
      if (backup.empty()) {
        why = Status::Refused(Status::kExists, "back up", f->target,
                              "every backup name tried is taken");
      }
    }
    if (state == FileOps::Target::kRefused ||
        (state == FileOps::Target::kReplaceable && backup.empty())) {
      throw CannotCreate(f->target, why);
    }
    entries.push_back(
        {f->name, NameOf(ops, f->temp), backup, f->written.length(), f->written.Finish()});
  }
  return entries;
}

// Write the record: puts the commit record listing `entries` in `folder`, durably (written
// under a temporary name, flushed, renamed into place, the folder synced), and returns its name.
// From then on the replacement is decided. On a failure no record is left (the rename may have
// happened before the failure) and it throws kCannotCreateFile for `first_target`; nothing else
// has been touched, and the caller discards every file.
std::string WriteCommitRecord(FileOps& ops, const std::string& folder,
                              const std::vector<commit::Entry>& entries,
                              const std::string& first_target) {
  std::string record = commit::RecordName(entries[0].target);
  const Status recorded =
      WriteDurably(ops, folder, entries[0].target, record, "", commit::FormatRecord(entries));
  if (!recorded.ok()) {
    ops.Remove(folder + record);
    throw CannotCreate(first_target, recorded);
  }
  return record;
}

// Swap: for each entry in turn, keeps its target under the backup name (a hard link; where
// there are none, the target renamed aside) and renames its staged file over the target.
// `progress` (one per entry) records how far each got. kOk when every entry is swapped;
// otherwise it stops at the first step that fails and returns that failure, with *failed the
// entry's index. Never throws.
Status SwapTargets(FileOps& ops, const std::string& folder,
                   const std::vector<commit::Entry>& entries, std::vector<SwapProgress>& progress,
                   std::size_t* failed) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const commit::Entry& e = entries[i];
    SwapProgress& p = progress[i];
    const std::string target = folder + e.target;
    Status step;
    if (!e.backup.empty()) {
      step = ops.Link(target, folder + e.backup);
      if (step == Status::kUnsupported) {
        step = ops.Rename(target, folder + e.backup);
        p.moved_aside = step.ok();
      }
      p.kept = step.ok();
    }
    if (step.ok()) {
      step = ops.Rename(folder + e.staged, target);
      p.replaced = step.ok();
    }
    if (!step.ok()) {
      *failed = i;
      return step;
    }
  }
  return Status::kOk;
}

// Undo: walks a failed swap back, entry `last` first and down to the first: each new file back
// to its staged name, each backup back to its target (a backup that is a second link to a
// target never replaced is removed instead); then syncs the folder and removes the record.
// True when the folder is as it was before the record. Where a step fails it stops and returns
// false: every state on the way is one the record still describes, so the record stays and the
// next recovery rolls the commit forward. Never throws.
bool UndoSwaps(FileOps& ops, const std::string& folder, const std::string& record,
               const std::vector<commit::Entry>& entries, std::vector<SwapProgress>& progress,
               std::size_t last) {
  bool undone = true;
  for (std::size_t j = last + 1; j-- > 0 && undone;) {
    const commit::Entry& u = entries[j];
    SwapProgress& q = progress[j];
    const std::string t = folder + u.target;
    const bool was_replaced = q.replaced;
    if (q.replaced) {
      undone = ops.Rename(t, folder + u.staged) == Status::kOk;
      q.replaced = !undone;
    }
    if (undone && q.kept) {
      // A link whose target was never replaced is a second name of a file still in place;
      // otherwise the backup holds the old file's only name and goes back to the target.
      undone = (q.moved_aside || was_replaced) ? ops.Rename(folder + u.backup, t) == Status::kOk
                                               : ops.Remove(folder + u.backup) == Status::kOk;
      q.kept = !undone;
    }
  }
  return undone && ops.SyncFolder(folder).ok() &&
         RemoveRecordAndBackups(ops, folder, record, {}).ok();
}

// Finish: the commit is done once the folder is synced (its failure changes nothing now: every
// target is new). Hands the backups, the record and a share of the folder's lock to the
// cleanup it returns, and releases the files' shares: the folder stays locked until the cleanup
// has run, or until the process ends and the next recovery finds what is left. Never throws.
std::unique_ptr<CommitCleanup::Impl> FinishCommit(FileOps& ops, const std::string& folder,
                                                  std::string record,
                                                  std::vector<commit::Entry> entries,
                                                  const std::vector<StagedFile::Impl*>& files) {
  ops.SyncFolder(folder);
  auto cleanup = std::make_unique<CommitCleanup::Impl>();
  LockForUpdate(cleanup->lock, ops, folder, nullptr);  // a second share of a lock held: cannot fail
  for (StagedFile::Impl* f : files) f->lock.Release();
  cleanup->ops = &ops;
  cleanup->folder = folder;
  cleanup->record = std::move(record);
  cleanup->entries = std::move(entries);
  return cleanup;
}

}  // namespace

CommitCleanup CommitStagedFiles(std::span<StagedFile* const> files) {
  if (files.empty()) return CommitCleanup();
  std::vector<StagedFile::Impl*> staged;
  for (StagedFile* f : files) staged.push_back(f->impl_.get());
  auto discard_all = [&] {
    for (StagedFile::Impl* f : staged) f->Discard();
  };
  FileOps& ops = *staged[0]->ops;
  const std::string folder = staged[0]->folder;
  for (const StagedFile::Impl* f : staged) {
    if (f->ops != &ops || f->folder != folder) {
      discard_all();
      throw std::logic_error("CommitStagedFiles: the targets are not in one folder");
    }
  }

  std::vector<commit::Entry> entries;
  std::string record;
  try {
    entries = PrepareCommit(ops, folder, staged);
    record = WriteCommitRecord(ops, folder, entries, staged[0]->target);
  } catch (...) {
    discard_all();
    throw;
  }

  std::vector<SwapProgress> progress(entries.size());
  std::size_t failed = 0;
  const Status swapped = SwapTargets(ops, folder, entries, progress, &failed);
  if (!swapped.ok()) {
    if (UndoSwaps(ops, folder, record, entries, progress, failed)) {
      discard_all();
    } else {
      // Recovery needs the staged files that have not arrived: they are no longer ours to drop.
      for (StagedFile::Impl* f : staged) f->state = StagedState::kCommitted;
    }
    throw CannotCreate(folder + entries[failed].target, swapped);
  }
  for (StagedFile::Impl* f : staged) f->state = StagedState::kCommitted;
  return CommitCleanup(FinishCommit(ops, folder, std::move(record), std::move(entries), staged));
}

void RecoverStagedFiles(const std::string& folder, std::span<const std::string> target_names,
                        FileOps& ops) {
  // Another run's commit, staged files or cleanup: not leftovers, and not ours to finish.
  FolderLock lock;
  const Status locked = lock.Take(ops, folder, 0);
  if (locked == Status::kLocked || locked == Status::kNotFound) return;
  if (locked == Status::kFailed) {
    if (target_names.empty()) return;
    throw CannotCreate(folder + target_names.front(), locked);
  }

  // Records first: each one decides the fate of the files it lists.
  for (const std::string& name : target_names) {
    const std::string record = commit::RecordName(name);
    // A record of another user (a folder others may write) decides nothing here.
    const FileOps::Kind record_kind = ops.KindOf(folder + record);
    if (record_kind == FileOps::Kind::kNone) continue;
    if (record_kind == FileOps::Kind::kOther) {
      throw CannotCreate(folder + name, Status::Refused(Status::kFailed, "recover", folder + record,
                                                        "not a regular file of this user"));
    }
    std::string text;
    const Status read = ops.ReadSmallFile(folder + record, kMaxRecordSize, &text);
    if (read == Status::kNotFound) continue;
    const auto entries = read == Status::kOk ? commit::ParseRecord(text) : std::nullopt;
    bool ours = entries.has_value();
    for (std::size_t i = 0; ours && i < entries->size(); ++i) {
      bool known = false;
      for (const std::string& n : target_names) known = known || n == (*entries)[i].target;
      ours = known;
    }
    if (!ours) {
      throw CannotCreate(folder + name,
                         read.ok() ? Status::Refused(Status::kFailed, "recover", folder + record,
                                                     "not a commit record of these files")
                                   : read);
    }
    // What is installed must be what was written: a staged file that lost a sector to the crash,
    // or that was changed since, undoes the whole commit.
    std::string not_ours;
    const StagedCheck check = CheckStagedFiles(ops, folder, *entries, &not_ours);
    if (check == StagedCheck::kNotOurs) {
      throw CannotCreate(not_ours, Status::Refused(Status::kFailed, "recover", not_ours,
                                                   "not a regular file of this user"));
    }
    Status why;
    const std::string stuck = check == StagedCheck::kSound
                                  ? RollForward(ops, folder, *entries, &why)
                                  : RollBack(ops, folder, *entries, &why);
    if (!stuck.empty()) throw CannotCreate(stuck, why);
    const Status removed = RemoveRecordAndBackups(ops, folder, record, *entries);
    if (!removed.ok()) throw CannotCreate(folder + name, removed);
  }

  // Then leftovers of commits that never got a record, or whose clean-up failed.
  std::vector<std::string> names;
  if (!ops.ListFolder(folder, &names).ok()) return;
  bool changed = false;
  std::string not_ours;  // the first link, folder or other user's file under our names, left alone
  for (const std::string& target : target_names) {
    std::vector<std::string> backups;
    for (const std::string& n : names) {
      const bool staged = commit::IsFreshName(n, target, ".tmp");
      if (!staged && !commit::IsFreshName(n, target, ".bak")) continue;
      if (ops.KindOf(folder + n) != FileOps::Kind::kFile) {
        if (not_ours.empty()) not_ours = folder + n;
      } else if (staged) {
        changed = ops.Remove(folder + n) == Status::kOk || changed;
      } else {
        backups.push_back(n);
      }
    }
    if (backups.empty()) continue;
    const std::string path = folder + target;
    std::size_t first = 0;
    if (ops.InspectTarget(path, nullptr) == FileOps::Target::kAbsent &&
        ops.Rename(folder + backups[0], path) == Status::kOk) {
      first = 1;
      changed = true;
    }
    for (std::size_t i = first; i < backups.size(); ++i) {
      changed = ops.Remove(folder + backups[i]) == Status::kOk || changed;
    }
  }
  if (changed) ops.SyncFolder(folder);
  if (!not_ours.empty()) {
    throw CannotCreate(not_ours, Status::Refused(Status::kFailed, "recover", not_ours,
                                                 "not a regular file of this user"));
  }
}

}  // namespace plat
