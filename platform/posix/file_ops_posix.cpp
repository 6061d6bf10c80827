// File system operations on POSIX systems.
//
// Staged files are created with O_CREAT | O_EXCL and the permission bits of the file they will
// replace (or 0666 less the umask; MakePosixFileOps makes them by other rules); renames become
// durable with an fsync of their folder, which is best effort where a file system cannot sync a
// folder at all. A folder's lock is flock() on the folder itself, opened read-only: no file of
// its own, and gone with the process. While it is held, every call on a path in that folder is
// made relative to the descriptor that holds the lock (openat, renameat, ...).

#include "platform/posix/file_ops_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"
#include "platform/files.h"

namespace plat {
namespace {

using Status = FileOps::Status;

Status::Code CodeOf(int error) {
  switch (error) {
    case EEXIST:
      return Status::kExists;
    case ENOENT:
      return Status::kNotFound;
    default:
      return Status::kFailed;
  }
}

// The failure of `operation` on `path` (and `to`) that errno `error` reports, with its code.
Status FromErrno(int error, const char* operation, const std::string& path,
                 const std::string& to = std::string()) {
  return Status::FromOs(CodeOf(error), operation, path, error, to);
}

// The same with the code given.
Status FromErrno(Status::Code code, int error, const char* operation, const std::string& path,
                 const std::string& to = std::string()) {
  return Status::FromOs(code, operation, path, error, to);
}

const char* FolderOrDot(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

class PosixFileOps final : public FileOps {
 public:
  std::size_t NameStart(const std::string& path) const override {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
  }

  Target InspectTarget(const std::string& path, Status* why) override {
    const At at = Resolve(path);
    struct stat st;
    if (::fstatat(at.dir, at.c_str(), &st, 0) != 0) {
      if (errno == ENOENT) return Target::kAbsent;
      if (why) *why = FromErrno(errno, "examine", path);
      return Target::kRefused;
    }
    if (!S_ISREG(st.st_mode)) {
      if (why) *why = Status::Refused(Status::kFailed, "replace", path, "not a regular file");
      return Target::kRefused;
    }
    // The effective user, as for the open and rename that follow.
    if (::faccessat(at.dir, at.c_str(), W_OK, AT_EACCESS) != 0) {
      if (why) *why = FromErrno(Status::kFailed, errno, "replace", path);
      return Target::kRefused;
    }
    return Target::kReplaceable;
  }

  Kind KindOf(const std::string& path) override {
    const At at = Resolve(path);
    struct stat st;
    if (::fstatat(at.dir, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Kind::kNone : Kind::kOther;
    }
    // Another user's file under one of our names, in a folder that others may write, is theirs.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() ? Kind::kFile : Kind::kOther;
  }

  explicit PosixFileOps(const PosixFileRules& rules = PosixFileRules()) : rules_(rules) {}

  Status CreateExclusive(const std::string& path, const std::string& like, Handle* file) override {
    const At at = Resolve(path);
    const int fd = ::openat(at.dir, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            rules_.new_file_mode.value_or(0666));
    if (fd < 0) return FromErrno(errno, "create", path);
    // Failing to copy the owner or the bits is not worth refusing the update over: the new file
    // then has what any new file gets.
    struct stat st;
    const At old = Resolve(like);
    if (!like.empty() && ::fstatat(old.dir, old.c_str(), &st, 0) == 0) {
      if (rules_.keep_owner && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        (void)::fchown(fd, st.st_uid, st.st_gid);
      }
      ::fchmod(fd, st.st_mode & 07777);
    } else if (rules_.new_file_mode) {
      ::fchmod(fd, *rules_.new_file_mode);
    }
    *file = fd;
    return Status::kOk;
  }

  Status Write(Handle file, const void* data, std::size_t count) override {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
      const ssize_t n = ::write(static_cast<int>(file), p, count);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing without an error: the disk is full.
      if (n <= 0) return FromErrno(Status::kFailed, n < 0 ? errno : ENOSPC, "write", "");
      p += n;
      count -= static_cast<std::size_t>(n);
    }
#ifdef __linux__
    // Start writing what is cached to the disk now, without waiting for it: the disk then works
    // while the rest is produced, and the flush at the end has little left to wait for.
    // (Whole file: pages already on their way are skipped.) A failure here changes nothing;
    // the flush reports what matters.
    ::sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return Status::kOk;
  }

  Status FlushAndClose(Handle file) override {
    if (::fsync(static_cast<int>(file)) != 0) {
      const int error = errno;
      ::close(static_cast<int>(file));
      return FromErrno(Status::kFailed, error, "flush", "");
    }
    if (::close(static_cast<int>(file)) != 0) return FromErrno(Status::kFailed, errno, "close", "");
    return Status::kOk;
  }

  void Close(Handle file) override { ::close(static_cast<int>(file)); }

  Status ReadFile(const std::string& path, std::uint64_t limit,
                  const std::function<void(const char*, std::size_t)>& consume) override {
    // O_NONBLOCK: a FIFO at the path must not stop the program in open().
    // O_NOFOLLOW: a link planted under the name must not make us read another file (unless the
    // rules say that links are the user's own).
    const int follow = rules_.read_through_links ? 0 : O_NOFOLLOW;
    const At at = Resolve(path);
    const int fd =
        ::openat(at.dir, at.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | follow | O_CLOEXEC);
    if (fd < 0) {
      return FromErrno(errno == ENOENT ? Status::kNotFound : Status::kFailed, errno, "open", path);
    }
    struct stat st;
    Status status = Status::kOk;
    if (::fstat(fd, &st) != 0) {
      status = FromErrno(Status::kFailed, errno, "examine", path);
    } else if (!S_ISREG(st.st_mode)) {
      status = Status::Refused(Status::kFailed, "read", path, "not a regular file");
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
      status = Status::Refused(Status::kFailed, "read", path, "larger than expected");
    }
    std::vector<char> buffer(status.ok() ? ReadPieceSize(static_cast<std::uint64_t>(st.st_size))
                                         : 0);
    std::uint64_t total = 0;
    while (status == Status::kOk) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = FromErrno(Status::kFailed, errno, "read", path);
        break;
      }
      total += static_cast<std::uint64_t>(n);
      if (total > limit) {
        status = Status::Refused(Status::kFailed, "read", path, "larger than expected");
        break;
      }
      consume(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return status;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    const At a = Resolve(from), b = Resolve(to);
    return ::renameat(a.dir, a.c_str(), b.dir, b.c_str()) == 0
               ? Status::kOk
               : FromErrno(errno, "rename", from, to);
  }

  Status Link(const std::string& existing, const std::string& link) override {
    const At a = Resolve(existing), b = Resolve(link);
    if (::linkat(a.dir, a.c_str(), b.dir, b.c_str(), 0) == 0) return Status::kOk;
    switch (errno) {
      case EPERM:  // no hard links on this file system, or the kernel's link protection
      case EOPNOTSUPP:
      case EMLINK:
      case ENOSYS:
        return FromErrno(Status::kUnsupported, errno, "link", existing, link);
      default:
        return FromErrno(errno, "link", existing, link);
    }
  }

  Status Remove(const std::string& path) override {
    const At at = Resolve(path);
    return ::unlinkat(at.dir, at.c_str(), 0) == 0 ? Status::kOk : FromErrno(errno, "remove", path);
  }

  Status SyncFolder(const std::string& folder) override {
    const int pinned = PinOf(folder);
    const int fd = pinned >= 0 ? ::dup(pinned)
                               : ::open(FolderOrDot(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder we may not read: its renames are as durable as they get.
    if (fd < 0) return Status::kOk;
    Status status = Status::kOk;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
      status = FromErrno(Status::kFailed, errno, "sync folder", FolderOrDot(folder));
    }
    ::close(fd);
    return status;
  }

  Status LockFolder(const std::string& folder, int wait_ms, Handle* lock) override {
    // The folder itself, not what a link under its name leads to: O_NOFOLLOW on its last
    // component, which a trailing separator would make the kernel follow.
    std::string opened = FolderOrDot(folder);
    while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
    const int fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP) {
        return Status::Refused(Status::kFailed, "lock folder", FolderOrDot(folder),
                               "a symbolic link, not a folder");
      }
      const Status::Code code =
          error == ENOENT || error == ENOTDIR ? Status::kNotFound : Status::kFailed;
      return FromErrno(code, error, "lock folder", FolderOrDot(folder));
    }
    // Polled rather than blocking, so that the wait has an end.
    constexpr int kPollMs = 10;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (error == EWOULDBLOCK && wait_ms > 0) {
        ::usleep(kPollMs * 1000);
        wait_ms -= kPollMs;
        continue;
      }
      ::close(fd);
      Status::Code code = Status::kFailed;
      switch (error) {
        case EWOULDBLOCK:
          code = Status::kLocked;
          break;
        case ENOLCK:  // network file systems without lock support
        case EOPNOTSUPP:
        case EINVAL:
        case EBADF:  // flock emulated by record locks, which need a file open for writing
          code = Status::kUnsupported;
          break;
        default:
          break;
      }
      return FromErrno(code, error, "lock folder", FolderOrDot(folder));
    }
    *lock = fd;
    const std::lock_guard<std::mutex> guard(pins_mutex_);
    pins_[folder] = fd;
    return Status::kOk;
  }

  // Closing the folder's only descriptor drops its lock.
  void UnlockFolder(Handle lock) override {
    {
      const std::lock_guard<std::mutex> guard(pins_mutex_);
      for (auto it = pins_.begin(); it != pins_.end(); ++it) {
        if (it->second == static_cast<int>(lock)) {
          pins_.erase(it);
          break;
        }
      }
    }
    ::close(static_cast<int>(lock));
  }

  Status ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    const int pinned = PinOf(folder);
    DIR* dir = nullptr;
    if (pinned < 0) {
      dir = ::opendir(FolderOrDot(folder));
    } else if (const int fd = ::openat(pinned, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      dir = ::fdopendir(fd);
      if (dir == nullptr) ::close(fd);
    }
    if (dir == nullptr) return FromErrno(errno, "list folder", FolderOrDot(folder));
    names->clear();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return Status::kOk;
  }

 private:
  // A path as the *at calls take it: its name relative to the folder it lies in when that folder
  // is pinned, or the path as given, relative to the working folder.
  struct At {
    int dir = AT_FDCWD;
    std::string path;
    const char* c_str() const { return path.c_str(); }
  };

  At Resolve(const std::string& path) const {
    const std::size_t start = NameStart(path);
    if (start < path.size()) {
      const int pinned = PinOf(path.substr(0, start));
      if (pinned >= 0) return At{pinned, path.substr(start)};
    }
    return At{AT_FDCWD, path};
  }

  // The descriptor of `folder` while its lock is held, or -1.
  int PinOf(const std::string& folder) const {
    const std::lock_guard<std::mutex> guard(pins_mutex_);
    const auto it = pins_.find(folder);
    return it == pins_.end() ? -1 : it->second;
  }

  const PosixFileRules rules_;
  // The folders whose lock this object holds, by the name LockFolder was given, each with the
  // descriptor that holds the lock: every call on a path in one of them is made relative to that
  // descriptor, so the folder checked when the lock was taken is the folder written, even if it
  // is renamed or replaced by a link meanwhile. Calls come from several threads at once.
  mutable std::mutex pins_mutex_;
  std::map<std::string, int> pins_;
};

}  // namespace

FileOps& NativeFileOps() {
  static PosixFileOps ops;
  return ops;
}

std::unique_ptr<FileOps> MakePosixFileOps(const PosixFileRules& rules) {
  return std::make_unique<PosixFileOps>(rules);
}

std::string OsErrorText(int os_error) { return std::generic_category().message(os_error); }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
