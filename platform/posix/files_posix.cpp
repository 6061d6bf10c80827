// File system access on POSIX systems.
//
// Staging: the temporary is ".<name>.<random>.tmp" in the target's folder, created with
// O_CREAT | O_EXCL and the target's permission bits (or 0666 less the umask for a new file).
// Committing: an existing target is first hard-linked to ".<name>.<random>.bak" so that it never
// goes missing (a file system without hard links falls back to renaming it aside), then the
// temporary is renamed over it; the folder is synced before the backups are removed. Undoing
// renames a backup back over its target, or removes a target that did not exist before.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/files.h"

namespace plat {
namespace {

// Longest piece of the target's name kept in the temporary's name, so that the decorations
// cannot push a long name over the file system's limit (255 bytes on common file systems).
constexpr std::size_t kMaxNameInTemp = 200;

AppError CannotCreate(const std::string& target) {
  return AppError(FormatMessage(msg::kCannotCreateFile, target));
}

// The folder part of `path` including its final '/', or "" for a bare name.
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fresh, hidden name beside `target` ending in `suffix`; uniqueness is settled by the caller
// creating it exclusively and retrying.
std::string SiblingName(const std::string& target, const char* suffix) {
  static std::mt19937_64 rng{std::random_device{}()};
  char random[17];
  std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(rng()));
  return FolderOf(target) + "." + NameOf(target).substr(0, kMaxNameInTemp) + "." + random + suffix;
}

// Syncs the folder holding `path` so that renames in it survive a crash. Best effort: some
// file systems refuse to sync a folder, and nothing could be undone at that point anyway.
void SyncFolderOf(const std::string& path) {
  std::string folder = FolderOf(path);
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The target as it stands: absent, or a regular file the user may write. Anything else may
// not be replaced.
enum class TargetState { kAbsent, kReplaceable, kRefused };

TargetState InspectTarget(const std::string& target, struct stat* st) {
  if (::stat(target.c_str(), st) != 0)
    return errno == ENOENT ? TargetState::kAbsent : TargetState::kRefused;
  if (!S_ISREG(st->st_mode)) return TargetState::kRefused;
  // The effective user, as for the open and rename that follow.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return TargetState::kRefused;
  return TargetState::kReplaceable;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct StagedFile::Impl {
  enum class State { kWriting, kFinished, kDiscarded, kCommitted };

  std::string target;
  std::string temp;
  int fd = -1;
  State state = State::kWriting;

  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

StagedFile::StagedFile(const std::string& target_path) : impl_(std::make_unique<Impl>()) {
  impl_->target = target_path;
  // A path ending in '/' names a folder, never a file.
  if (NameOf(target_path).empty()) throw CannotCreate(target_path);

  struct stat st;
  TargetState state = InspectTarget(target_path, &st);
  if (state == TargetState::kRefused) throw CannotCreate(target_path);

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = SiblingName(target_path, ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw CannotCreate(target_path);
    }
    impl_->temp = std::move(temp);
    impl_->fd = fd;
    // The replacement keeps the old file's permission bits. Failing to copy them is not worth
    // refusing the update over: the new file then has the usual bits for a new file.
    if (state == TargetState::kReplaceable) ::fchmod(fd, st.st_mode & 07777);
    return;
  }
  throw CannotCreate(target_path);
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Write(const void* data, std::size_t count) {
  if (impl_->state != Impl::State::kWriting) throw AppError(msg::kStreamWriteError);
  auto* p = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    ssize_t n = ::write(impl_->fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw AppError(msg::kStreamWriteError);
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

void StagedFile::Finish() {
  if (impl_->state == Impl::State::kFinished) return;
  if (impl_->state != Impl::State::kWriting) throw AppError(msg::kStreamWriteError);
  bool synced = ::fsync(impl_->fd) == 0;
  bool closed = ::close(impl_->fd) == 0;
  impl_->fd = -1;
  if (!synced || !closed) throw AppError(msg::kStreamWriteError);
  impl_->state = Impl::State::kFinished;
}

void StagedFile::Discard() {
  if (impl_->state == Impl::State::kCommitted || impl_->state == Impl::State::kDiscarded) return;
  impl_->Close();
  ::unlink(impl_->temp.c_str());
  impl_->state = Impl::State::kDiscarded;
}

const std::string& StagedFile::target_path() const { return impl_->target; }

namespace {

// One target's progress through a commit, so that it can be undone.
struct Swap {
  explicit Swap(StagedFile::Impl* f) : file(f) {}
  StagedFile::Impl* file;
  std::string backup;        // where the old target is kept; "" when there was none
  bool moved_aside = false;  // the backup is the old target renamed, not a second link to it
  bool replaced = false;     // the temporary now stands at the target path
};

// Keeps the existing target under a backup name. Returns false when it cannot.
bool KeepBackup(Swap& swap) {
  const std::string& target = swap.file->target;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string backup = SiblingName(target, ".bak");
    if (::link(target.c_str(), backup.c_str()) == 0) {
      swap.backup = std::move(backup);
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // No hard links here: move the target aside instead, never over an existing name.
    struct stat st;
    if (::lstat(backup.c_str(), &st) == 0) continue;
    if (::rename(target.c_str(), backup.c_str()) != 0) return false;
    swap.backup = std::move(backup);
    swap.moved_aside = true;
    return true;
  }
  return false;
}

// Puts `swap`'s target back as it was. Best effort: this runs while a failure is reported.
void Undo(const Swap& swap) {
  const char* target = swap.file->target.c_str();
  const char* backup = swap.backup.c_str();
  if (swap.replaced || swap.moved_aside) {
    if (!swap.backup.empty()) {
      ::rename(backup, target);
    } else {
      ::unlink(target);  // there was no old file: the new one goes
    }
  } else if (!swap.backup.empty()) {
    ::unlink(backup);  // a second link to the untouched target
  }
}

}  // namespace

void CommitStagedFiles(std::span<StagedFile* const> files) {
  auto discard_all = [&] {
    for (StagedFile* f : files) f->Discard();
  };

  for (StagedFile* f : files) {
    auto state = f->impl_->state;
    if (state != StagedFile::Impl::State::kWriting && state != StagedFile::Impl::State::kFinished) {
      discard_all();
      throw AppError(msg::kStreamWriteError);
    }
  }
  try {
    for (StagedFile* f : files) f->Finish();
  } catch (...) {
    discard_all();
    throw;
  }

  std::vector<Swap> swaps;
  swaps.reserve(files.size());
  for (StagedFile* f : files) {
    Swap& swap = swaps.emplace_back(f->impl_.get());
    const std::string& target = f->impl_->target;
    // The target may have changed since it was staged; check it again right before replacing.
    struct stat st;
    TargetState state = InspectTarget(target, &st);
    bool ok = state != TargetState::kRefused;
    if (ok && state == TargetState::kReplaceable) ok = KeepBackup(swap);
    if (ok) ok = ::rename(f->impl_->temp.c_str(), target.c_str()) == 0;
    if (!ok) {
      for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) Undo(*it);
      // A temporary renamed over its target is gone with the undo; the others are removed.
      for (Swap& s : swaps) {
        if (s.replaced) s.file->state = StagedFile::Impl::State::kDiscarded;
      }
      discard_all();
      for (Swap& s : swaps) SyncFolderOf(s.file->target);
      throw CannotCreate(target);
    }
    swap.replaced = true;
    f->impl_->state = StagedFile::Impl::State::kCommitted;
  }

  for (Swap& s : swaps) SyncFolderOf(s.file->target);
  for (Swap& s : swaps) {
    if (!s.backup.empty()) ::unlink(s.backup.c_str());
  }
}

}  // namespace plat
