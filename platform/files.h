#pragma once
// File system access: existence checks, and replacing files all or nothing.
//
// Paths are UTF-8 strings, used exactly as given: nothing is joined, normalised or made
// absolute. On Linux they reach the OS as bytes; on Windows they are converted to UTF-16 for
// the wide APIs.
//
// Replacing files: a StagedFile writes the new contents into a temporary file in the target's
// own folder; CommitStagedFiles then swaps one or more staged files over their targets so that
// either every target holds its new contents or every target is as it was (old bytes, or still
// absent). A staged file that is never committed leaves no trace.
//
// Crashes: before the first target is touched, a commit record is put in the folder (a hidden
// ".<first target>.commit" file, written under a temporary name, flushed and renamed into
// place), with the length and digest of every staged file. From then on the replacement is
// decided: whatever stops it (a crash, a power cut, a failure that cannot be undone),
// RecoverStagedFiles finishes it the next time it runs, or, when a staged file no longer holds
// what was written into it, undoes it. So at
// any instant, after recovery, the targets are all old or all new. The record and the old
// files' backups outlive the commit itself: they are removed by its CommitCleanup, which the
// caller may run later, and until then a crash leaves them for RecoverStagedFiles, which finds
// every target new and only removes them. Names in the folder:
//   .<target>.<16 hex digits>.tmp   a staged file, or a commit record being written
//   .<target>.<16 hex digits>.bak   a target's old contents while it is being replaced
//   .<target>.commit                the commit record of the targets it lists
//   .updater.lock                   Windows: the folder's lock (FileOps::LockFolder), there while
//                                   a run holds it; never a leftover of a commit
// A target's file name may be at most 200 bytes (commit::kMaxTargetName), so that these names
// fit the file systems' limit. Nothing else in the folder is ever touched.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/content_digest.h"
#include "platform/file_ops.h"
#include "platform/threads.h"

namespace plat {

// True when `path` names an existing file (not a folder). False for a folder, for a missing
// path and for a path that cannot be examined.
bool FileExists(const std::string& path);

// True when `path` names an existing folder.
bool DirectoryExists(const std::string& path);

class CommitCleanup;

// How long a new StagedFile waits for another run (another user's, or another process's) that
// is working in the same folder to finish, before it gives up. Ten minutes unless set.
void SetFolderLockPatience(std::chrono::milliseconds patience);

// The new contents of one target file, written into a temporary file beside the target.
class StagedFile {
 public:
  // Takes the folder's lock (FileOps::LockFolder), waiting for it while another run holds it
  // (SetFolderLockPatience), and keeps it until the file is discarded or its commit's cleanup
  // has run. Checks that the target's file name is at most commit::kMaxTargetName (200) bytes,
  // that no commit record of the target is left over, that the target may be replaced, and creates
  // the temporary file in the target's folder (a unique hidden name, created exclusively, not
  // shared with other programs). An existing target is not replaced when it is not a regular file
  // or when the user may not write it (Windows: read-only, hidden or system, or held open by
  // another program that does not allow it to be deleted). Fails with AppError(ErrorKind::kFile,
  // msg::Format(msg::kCannotCreateFile, target_path)), the path exactly as passed, for such a
  // target, a record left over, a missing
  // folder, no access or any other reason the temporary cannot be created. The
  // target itself is not touched. Every file operation of this file and of its commit goes through
  // `ops`.
  //
  // A folder that another run still holds when the patience runs out fails instead with
  // AppError(ErrorKind::kFolderBusy, msg::kOtherUpdateRunning). `progress` (when given) has its
  // `waiting` set while the lock is waited for.
  explicit StagedFile(const std::string& target_path, FileOps& ops = NativeFileOps(),
                      Progress* progress = nullptr);

  // Discards the temporary unless it was committed. Never throws.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Appends `count` bytes to the temporary. A write of 0 bytes does nothing. Fails with
  // AppError(ErrorKind::kStreamWrite, msg::kStreamWriteError) when fewer bytes are accepted (disk
  // full, I/O error) or when the file was already finished or discarded.
  void Write(const void* data, std::size_t count);

  // Flushes the temporary to the disk and closes it; after this only a commit or a discard may
  // follow. Fails with AppError(ErrorKind::kStreamWrite, msg::kStreamWriteError) when the data
  // cannot be made durable. Calling it again does nothing.
  void Finish();

  // Closes and removes the temporary; the target is untouched. Idempotent, never throws.
  void Discard();

  // The target path exactly as passed to the constructor.
  const std::string& target_path() const;

  // How many bytes have been written, and their XXH3-128 digest: what the commit record says the
  // staged file holds, and what recovery checks it against before it installs it.
  std::uint64_t length() const;
  updater::Digest128 digest() const;

  struct Impl;

 private:
  friend CommitCleanup CommitStagedFiles(std::span<StagedFile* const> files);
  std::unique_ptr<Impl> impl_;
};

// What a successful commit leaves behind: the old files' backups and the commit record. The
// targets are new and on the disk before it exists; removing these is no part of the update
// the user waits for, so the caller may run it later, on another thread.
//
// Until Run() has run, the record stays in the folder. A crash meanwhile, or in the middle of
// Run(), is finished by the next RecoverStagedFiles: it rolls forward (each staged file is gone,
// each target already new), then removes the backups and the record. Within one process, run
// the cleanup before RecoverStagedFiles or another commit touches the same targets: recovery
// would merely do the cleanup's work, but the record's name is the same for every commit of a
// first target, so a cleanup run late would remove the next commit's record. A process runs
// its cleanups before it ends; one that is destroyed without having run runs then.
class CommitCleanup {
 public:
  // Nothing to clean up.
  CommitCleanup();
  // Runs the cleanup if it has not run.
  ~CommitCleanup();
  CommitCleanup(CommitCleanup&& other) noexcept;
  // Runs this object's own pending cleanup first, then takes over `other`'s.
  CommitCleanup& operator=(CommitCleanup&& other) noexcept;
  CommitCleanup(const CommitCleanup&) = delete;
  CommitCleanup& operator=(const CommitCleanup&) = delete;

  // Removes the backups, then the record, then syncs the folder. Runs once: later calls, and
  // the destructor after it, do nothing. Never fails: what cannot be removed is left for the
  // next RecoverStagedFiles, and the targets are new all the same. Every file operation goes
  // through the FileOps of the committed files, which must outlive this object.
  void Run();

  // True until Run() has been called (false for a cleanup with nothing to do).
  bool pending() const;

  struct Impl;

 private:
  explicit CommitCleanup(std::unique_ptr<Impl> impl);
  friend CommitCleanup CommitStagedFiles(std::span<StagedFile* const> files);
  std::unique_ptr<Impl> impl_;
};

// Replaces every file's target by its staged contents, all or nothing. The targets must all be
// in one folder. Finishes any file not yet finished, checks every target again, writes the
// commit record, and then for each target in turn keeps the old file under a backup name (a
// hard link, or where there are none the file renamed aside) and renames the staged file over
// it; the replacement keeps the old file's permissions where the OS allows. Then syncs the
// folder and returns: every target holds its new contents, durably, and every file counts as
// committed. The backups and the record are still there; the returned CommitCleanup removes
// them, when it is run or destroyed (a caller that ignores it gets them removed before the
// call's statement ends). With no files it does nothing and returns an empty cleanup.
//
// On a failure before the record is in place nothing has been touched: every temporary is
// removed and the call fails with AppError(ErrorKind::kFile, msg::Format(msg::kCannotCreateFile,
// target)) for the target that cannot be replaced (msg::kStreamWriteError when finishing a file
// failed, or when a file was already discarded or committed). On a failure after it, every step is
// undone (each new file goes back to its staged name, each backup back to its target), the record
// and the temporaries are removed, and the call fails with kCannotCreateFile for the target that
// failed. If undoing fails as well, the record stays and the next RecoverStagedFiles replaces
// every target. The same target must not appear twice.
CommitCleanup CommitStagedFiles(std::span<StagedFile* const> files);

// Finishes or clears away what an interrupted commit left in `folder` (a path that ends with
// its separator, or "" for the working folder) for the files named `target_names`. A folder whose
// lock another run holds is that run's to finish: recovery leaves it alone and returns. Else: a
// commit record of one of them is rolled forward (every target it lists gets its new contents),
// then its backups and the record are removed (so a commit whose CommitCleanup never ran is only
// cleaned up: its targets are new already). Every staged file still in the folder is checked
// first against the length and digest the record gives: when one differs (a sector lost, a file
// changed since), or the record gives none (one of an earlier version), the commit is rolled
// back instead: every target gets its old contents again from its backup, or is removed where it
// did not exist before, and the record, staged files and backups are removed. Where there is no
// record, staged files and backups of those targets are leftovers and are removed; a backup whose
// target is missing (left by an older version of this program) is put back in its place instead.
// Silent when it succeeds; a folder that cannot be listed holds nothing to do. Fails with
// AppError(ErrorKind::kFile, msg::Format(msg::kCannotCreateFile, folder + target)) when a record
// cannot be read, is not one this program wrote, or cannot be carried out: the folder is then left
// as it is and no update may start in it. Only regular files of this user (FileOps::Kind::kFile)
// are acted on: a record, staged file or backup that is a link, a folder or another user's file
// is left where it is and fails the call naming it (a record: its target).
void RecoverStagedFiles(const std::string& folder, std::span<const std::string> target_names,
                        FileOps& ops = NativeFileOps());

}  // namespace plat
