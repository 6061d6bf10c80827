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

// Reads errno as it stands at the call, so it belongs right after the system call that failed.
std::string Reason() { return std::strerror(errno); }

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    // A negative descriptor stands for an open that failed and leaves nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, the second time perhaps after the system had given
  // it to another file.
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

std::span<const std::uint8_t> Map(int fd, std::uint64_t size, int flags, const std::string& what) {
  // mmap refuses a length of 0, so an empty file becomes an empty span; ~FileView relies on this
  // to know there is nothing to unmap.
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
  // stat follows symbolic links, so a link and its target give the same identity, as do two hard
  // links. Any failure, not just a missing file, gives nullopt.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

struct InputFile::Impl {
  explicit Impl(int f) : fd(f) {}
  Fd fd;
};

InputFile::InputFile(const std::string& path)
    : path_(path), impl_(std::make_unique<Impl>(::open(path.c_str(), O_RDONLY | O_CLOEXEC))) {
  // impl_ is already built here, so a throw from this line or from SizeOf still closes the
  // descriptor.
  if (impl_->fd.get() < 0) throw ToolError(Say(Msg::kCannotOpen, {path, Reason()}));
  size_ = SizeOf(impl_->fd.get(), path);
}

InputFile::~InputFile() = default;

std::size_t InputFile::ReadSome(void* dst, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(impl_->fd.get(), dst, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError(Say(Msg::kCannotRead, {path_}) + ": " + Reason());
    // 0 means the end of the file; a result below `count` is normal, and the caller asks again for
    // the rest.
    return static_cast<std::size_t>(n);
  }
}

struct ScratchFile::Impl {
  explicit Impl(int f) : fd(f) {}
  Fd fd;
};

// A file without a name in `folder`, gone when closed, even after a crash; where the file
// system has no such files, a hidden name that is removed at once.
std::unique_ptr<ScratchFile::Impl, ScratchFile::Close> ScratchFile::Open(const std::string& folder,
                                                                         const std::string& stem,
                                                                         std::string* reason) {
  // O_TMPFILE takes a folder, not a file name, so an empty folder has to become ".".
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return std::unique_ptr<Impl, Close>(new Impl(fd));
  // mkostemp writes the chosen name over the six X's, hence a string that can be changed. The stem
  // is used as a path by itself, so it must already contain the folder.
  std::string path = stem + "XXXXXX";
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) {
    *reason = Reason();
    return nullptr;
  }
  ::unlink(path.c_str());
  return std::unique_ptr<Impl, Close>(new Impl(named));
}

ScratchFile::~ScratchFile() = default;

void ScratchFile::Close::operator()(Impl* impl) const { delete impl; }

std::size_t ScratchFile::WriteSome(std::uint64_t offset, const void* src, std::size_t count) {
  for (;;) {
    const ssize_t n = ::pwrite(impl_->fd.get(), src, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Writing nothing counts as a failure too: a caller that loops until all is written would
    // otherwise never advance.
    if (n <= 0) throw ToolError(Say(Msg::kCannotWriteScratch, {Reason()}));
    return static_cast<std::size_t>(n);
  }
}

std::size_t ScratchFile::ReadSome(std::uint64_t offset, void* dst, std::size_t count) const {
  for (;;) {
    const ssize_t n = ::pread(impl_->fd.get(), dst, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(Say(Msg::kCannotReadScratch, {Reason()}));
    return static_cast<std::size_t>(n);
  }
}

FileView::FileView(const ScratchFile& file)
    : bytes_(Map(file.impl().fd.get(), file.size(), MAP_SHARED, Say(Msg::kTheScratchFile))) {}

FileView::FileView(const std::string& path) {
  // The descriptor closes when the constructor ends; the mapping does not need it and lives until
  // munmap.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw ToolError(Say(Msg::kCannotOpen, {path, Reason()}));
  bytes_ = Map(fd.get(), SizeOf(fd.get(), path), MAP_PRIVATE | MAP_POPULATE, "'" + path + "'");
}

FileView::~FileView() {
  if (!bytes_.empty()) ::munmap(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size());
}

void FileView::Release(std::uint64_t upto) {
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // madvise wants a page-aligned start, so the end is cut to the view's size and rounded down.
  // With 4096-byte pages, 10000 becomes 8192, and a later call with 12000 also gives 8192 and
  // returns below. Released pages can still be read: they are fetched from the file again.
  upto = std::min<std::uint64_t>(upto, bytes_.size()) / page * page;
  if (upto <= released_) return;
  ::madvise(const_cast<std::uint8_t*>(bytes_.data()) + released_,
            static_cast<std::size_t>(upto - released_), MADV_DONTNEED);
  released_ = upto;
}

}  // namespace tools
