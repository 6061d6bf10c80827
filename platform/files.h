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

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace plat {

// True when `path` names an existing file (not a folder). False for a folder, for a missing
// path and for a path that cannot be examined.
bool FileExists(const std::string& path);

// True when `path` names an existing folder.
bool DirectoryExists(const std::string& path);

// The new contents of one target file, written into a temporary file beside the target.
class StagedFile {
 public:
  // Checks that the target may be replaced and creates the temporary file in the target's
  // folder (a unique hidden name, created exclusively, not shared with other programs). An
  // existing target is not replaced when it is not a regular file or when the user may not
  // write it (Windows: read-only, hidden or system, or held open by another program that does
  // not allow it to be deleted). Fails with AppError(FormatMessage(msg::kCannotCreateFile,
  // target_path)), the path exactly as passed, for such a target, a missing folder, no access
  // or any other reason the temporary cannot be created. The target itself is not touched.
  explicit StagedFile(const std::string& target_path);

  // Discards the temporary unless it was committed. Never throws.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Appends `count` bytes to the temporary. A write of 0 bytes does nothing. Fails with
  // AppError(msg::kStreamWriteError) when fewer bytes are accepted (disk full, I/O error) or
  // when the file was already finished or discarded.
  void Write(const void* data, std::size_t count);

  // Flushes the temporary to the disk and closes it; after this only a commit or a discard may
  // follow. Fails with AppError(msg::kStreamWriteError) when the data cannot be made durable.
  // Calling it again does nothing.
  void Finish();

  // Closes and removes the temporary; the target is untouched. Idempotent, never throws.
  void Discard();

  // The target path exactly as passed to the constructor.
  const std::string& target_path() const;

  struct Impl;

 private:
  friend void CommitStagedFiles(std::span<StagedFile* const> files);
  std::unique_ptr<Impl> impl_;
};

// Replaces every file's target by its staged contents, all or nothing. Finishes any file not
// yet finished. For each target that exists, the old file is first moved aside to a backup in
// its folder, then the staged file is renamed over the target; the replacement keeps the old
// file's permissions where the OS allows. On success the backups are removed and every file
// counts as committed. On any failure every step already done is undone (new files moved away,
// backups put back), every temporary is removed, and the call fails with
// AppError(FormatMessage(msg::kCannotCreateFile, target)) for the target that failed
// (msg::kStreamWriteError when finishing a file failed, or when a file was already discarded
// or committed: then nothing is replaced). The same target must not appear twice.
void CommitStagedFiles(std::span<StagedFile* const> files);

}  // namespace plat
