// The single-instance marker on Linux: an exclusive flock on a per-user lock file.
//
// The file is $XDG_RUNTIME_DIR/<name>.lock; without a usable XDG_RUNTIME_DIR it is
// /tmp/<name>-<uid>.lock, opened without following symbolic links and refused unless it is a
// regular file owned by this user (so that another user cannot hold or plant it). The lock lives
// with the open file description: it is released by Release(), by the destructor and, however
// the process ends, by the kernel when the process's last descriptor closes. The file itself is
// never removed (removing it would let two copies lock two different files).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/single_instance.h"

namespace plat {

namespace {

// Opens (creating if needed) a lock file that belongs to this user, or returns -1.
int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct SingleInstanceLock::Impl {
  int fd = -1;
};

SingleInstanceLock::SingleInstanceLock() : impl_(std::make_unique<Impl>()) {}

SingleInstanceLock::~SingleInstanceLock() { Release(); }

bool SingleInstanceLock::Acquire(const std::string& name) {
  if (impl_->fd >= 0) return true;
  int fd = -1;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    fd = OpenLockFile(std::string(runtime) + "/" + name + ".lock");
  }
  if (fd < 0) fd = OpenLockFile("/tmp/" + name + "-" + std::to_string(getuid()) + ".lock");
  if (fd < 0) return false;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return false;  // another copy holds it
  }
  impl_->fd = fd;
  return true;
}

void SingleInstanceLock::Release() {
  if (impl_->fd < 0) return;
  flock(impl_->fd, LOCK_UN);
  close(impl_->fd);
  impl_->fd = -1;
}

}  // namespace plat
