// The payloadtool's file access on POSIX (tool_files.h).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tool_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

std::string Reason() { return std::strerror(errno); }

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::uint64_t SizeOf(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ToolError(Say(Msg::kCannotRead, {path}) + ": " + Reason());
  return static_cast<std::uint64_t>(st.st_size);
}

// A file without a name in `folder`, gone when closed, even after a crash; where the file
// system has no such files, a hidden name that is removed at once.
int OpenScratch(const std::string& folder, const std::string& name) {
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = folder + "." + name + ".pack-XXXXXX";
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) {
    throw ToolError(Say(Msg::kCannotCreateScratch, {folder + name, Reason()}));
  }
  ::unlink(path.c_str());
  return named;
}

std::span<const std::uint8_t> Map(int fd, std::uint64_t size, int flags, const std::string& what) {
  if (size == 0) return {};
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, flags, fd, 0);
  if (p == MAP_FAILED) throw ToolError(Say(Msg::kCannotMap, {what, Reason()}));
  ::madvise(p, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(size)};
}

}  // namespace

std::filesystem::path PathOf(const std::string& path) { return path; }

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

struct InputFile::Impl {
  Impl(const std::string& p, int f) : path(p), fd(f) {}
  std::string path;
  Fd fd;
  std::uint64_t size = 0;
};

InputFile::InputFile(const std::string& path)
    : impl_(std::make_unique<Impl>(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC))) {
  if (impl_->fd.get() < 0) throw ToolError(Say(Msg::kCannotOpen, {path, Reason()}));
  impl_->size = SizeOf(impl_->fd.get(), path);
}

InputFile::~InputFile() = default;

std::uint64_t InputFile::size() const { return impl_->size; }

std::size_t InputFile::Read(void* dst, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(impl_->fd.get(), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError(Say(Msg::kCannotRead, {impl_->path}) + ": " + Reason());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void InputFile::ReadBuffer(void* dst, std::size_t count) {
  if (Read(dst, count) != count)
    throw ToolError(Say(Msg::kCannotRead, {impl_->path}) + ": " + Say(Msg::kShrankWhilePacking));
}

struct ScratchFile::Impl {
  explicit Impl(int f) : fd(f) {}
  Fd fd;
};

ScratchFile::ScratchFile(const std::string& folder, const std::string& name)
    : impl_(std::make_unique<Impl>(OpenScratch(folder, name))) {}

ScratchFile::~ScratchFile() = default;

void ScratchFile::WriteAt(std::uint64_t offset, const void* src, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(src);
  while (count > 0) {
    const ssize_t n = ::pwrite(impl_->fd.get(), p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(Say(Msg::kCannotWriteScratch, {Reason()}));
    p += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  size_ = std::max(size_, offset);
}

void ScratchFile::ReadAt(std::uint64_t offset, void* dst, std::size_t count) const {
  auto* p = static_cast<std::uint8_t*>(dst);
  while (count > 0) {
    const ssize_t n = ::pread(impl_->fd.get(), p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(Say(Msg::kCannotReadScratch, {Reason()}));
    p += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
}

FileView::FileView(const ScratchFile& file)
    : bytes_(Map(file.impl().fd.get(), file.size(), MAP_SHARED, Say(Msg::kTheScratchFile))) {}

FileView::FileView(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw ToolError(Say(Msg::kCannotOpen, {path, Reason()}));
  bytes_ = Map(fd.get(), SizeOf(fd.get(), path), MAP_PRIVATE | MAP_POPULATE, "'" + path + "'");
}

FileView::~FileView() {
  if (!bytes_.empty()) ::munmap(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size());
}

void FileView::Release(std::uint64_t upto) {
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  upto = std::min<std::uint64_t>(upto, bytes_.size()) / page * page;
  if (upto <= released_) return;
  ::madvise(const_cast<std::uint8_t*>(bytes_.data()) + released_,
            static_cast<std::size_t>(upto - released_), MADV_DONTNEED);
  released_ = upto;
}

}  // namespace tools
