// File system operations on POSIX systems.
//
// Staged files are created with O_CREAT | O_EXCL and the permission bits of the file they will
// replace (or 0666 less the umask); renames become durable with an fsync of their folder, which
// is best effort where a file system cannot sync a folder at all. A folder's lock is flock() on
// the folder itself, opened read-only: no file of its own, and gone with the process.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/files.h"

namespace plat {
namespace {

using Status = FileOps::Status;

Status FromErrno(int error) {
  switch (error) {
    case EEXIST:
      return Status::kExists;
    case ENOENT:
      return Status::kNotFound;
    default:
      return Status::kFailed;
  }
}

const char* FolderOrDot(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

class PosixFileOps final : public FileOps {
 public:
  std::size_t NameStart(const std::string& path) const override {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
  }

  Target InspectTarget(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Target::kAbsent : Target::kRefused;
    if (!S_ISREG(st.st_mode)) return Target::kRefused;
    // The effective user, as for the open and rename that follow.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Target::kRefused;
    return Target::kReplaceable;
  }

  Kind KindOf(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::kNone : Kind::kOther;
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
  }

  Status CreateExclusive(const std::string& path, const std::string& like, Handle* file) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return FromErrno(errno);
    // Failing to copy the bits is not worth refusing the update over: the new file then has
    // the usual bits for a new file.
    struct stat st;
    if (!like.empty() && ::stat(like.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    *file = fd;
    return Status::kOk;
  }

  bool Write(Handle file, const void* data, std::size_t count) override {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
      const ssize_t n = ::write(static_cast<int>(file), p, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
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
    return true;
  }

  bool FlushAndClose(Handle file) override {
    const bool synced = ::fsync(static_cast<int>(file)) == 0;
    const bool closed = ::close(static_cast<int>(file)) == 0;
    return synced && closed;
  }

  void Close(Handle file) override { ::close(static_cast<int>(file)); }

  Status ReadSmallFile(const std::string& path, std::size_t limit, std::string* contents) override {
    // O_NONBLOCK: a FIFO at the path must not stop the program in open().
    // O_NOFOLLOW: a link planted under the name must not make us read another file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno) == Status::kNotFound ? Status::kNotFound : Status::kFailed;
    struct stat st;
    Status status = Status::kOk;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limit) {
      status = Status::kFailed;
    }
    contents->clear();
    char buffer[4096];
    while (status == Status::kOk) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || contents->size() + static_cast<std::size_t>(n) > limit) {
        status = Status::kFailed;
        break;
      }
      contents->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return status;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? Status::kOk : FromErrno(errno);
  }

  Status Link(const std::string& existing, const std::string& link) override {
    if (::link(existing.c_str(), link.c_str()) == 0) return Status::kOk;
    switch (errno) {
      case EPERM:  // no hard links on this file system, or the kernel's link protection
      case EOPNOTSUPP:
      case EMLINK:
      case ENOSYS:
        return Status::kUnsupported;
      default:
        return FromErrno(errno);
    }
  }

  Status Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? Status::kOk : FromErrno(errno);
  }

  bool SyncFolder(const std::string& folder) override {
    const int fd = ::open(FolderOrDot(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // a folder we may not read: its renames are as durable as they get
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return ok;
  }

  Status LockFolder(const std::string& folder, int wait_ms, Handle* lock) override {
    const int fd = ::open(FolderOrDot(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Status::kNotFound : Status::kFailed;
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
      switch (error) {
        case EWOULDBLOCK:
          return Status::kLocked;
        case ENOLCK:  // network file systems without lock support
        case EOPNOTSUPP:
        case EINVAL:
        case EBADF:  // flock emulated by record locks, which need a file open for writing
          return Status::kUnsupported;
        default:
          return Status::kFailed;
      }
    }
    *lock = fd;
    return Status::kOk;
  }

  // Closing the folder's only descriptor drops its lock.
  void UnlockFolder(Handle lock) override { ::close(static_cast<int>(lock)); }

  bool ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    DIR* dir = ::opendir(FolderOrDot(folder));
    if (dir == nullptr) return false;
    names->clear();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return true;
  }
};

}  // namespace

FileOps& NativeFileOps() {
  static PosixFileOps ops;
  return ops;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
