// payloadtool pack: packs a file of up to 2 GiB with memory bounded whatever its size.
//
// The input is read and packed a few blocks at a time (payload::PackBody); the body goes into
// an anonymous scratch file beside the output, behind a header whose N is written once the
// body is complete. The container is then decoded from the scratch file and compared with the
// input, read again, and only then copied into the staged output file and committed. Memory:
// the packer's (a few tens of MiB), the decoder's 3 MiB and the pages of the mapped container
// that the decoder has not yet passed (see ReleasingSink).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "payload/decoder.h"
#include "payload/packer.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/files.h"
#include "tools/payload_commands.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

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

// The regular file `path`, read from the start with exact reads. Fails with a ToolError naming
// the file when it cannot be opened, or holds fewer bytes than asked for (it shrank).
class FileSource final : public payload::ByteSource {
 public:
  explicit FileSource(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_.get() < 0) throw ToolError("cannot open '" + path + "': " + Reason());
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw ToolError("cannot read '" + path + "': " + Reason());
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t size() const { return size_; }

  void ReadBuffer(void* dst, std::size_t count) override {
    auto* p = static_cast<std::uint8_t*>(dst);
    while (count > 0) {
      const ssize_t n = ::read(fd_.get(), p, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ToolError("cannot read '" + path_ + "': " + Reason());
      if (n == 0) throw ToolError("cannot read '" + path_ + "': it became shorter while packing");
      p += n;
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  std::string path_;
  Fd fd_;
  std::uint64_t size_ = 0;
};

// A file without a name in `folder` ("" for the working folder), gone when closed, even after a
// crash; where the file system has no such files, a hidden name that is removed at once.
int OpenScratch(const std::string& folder, const std::string& name) {
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = folder + "." + name + ".pack-XXXXXX";
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) {
    throw ToolError("cannot create a scratch file beside '" + folder + name + "': " + Reason());
  }
  ::unlink(path.c_str());
  return named;
}

// The container being made, in a scratch file: appended to as a sink, and patched in place.
class ScratchFile final : public payload::ByteSink {
 public:
  ScratchFile(const std::string& folder, const std::string& name)
      : fd_(OpenScratch(folder, name)) {}
  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

  void WriteBuffer(const void* src, std::size_t count) override { WriteAt(size_, src, count); }

  // Writes `count` bytes at `offset`, which may be below the end.
  void WriteAt(std::uint64_t offset, const void* src, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(src);
    while (count > 0) {
      const ssize_t n = ::pwrite(fd_.get(), p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ToolError("cannot write the scratch file: " + Reason());
      p += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
    size_ = std::max(size_, offset);
  }

  // Reads exactly `count` bytes at `offset`.
  void ReadAt(std::uint64_t offset, void* dst, std::size_t count) const {
    auto* p = static_cast<std::uint8_t*>(dst);
    while (count > 0) {
      const ssize_t n = ::pread(fd_.get(), p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ToolError("cannot read the scratch file: " + Reason());
      p += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  Fd fd_;
  std::uint64_t size_ = 0;
};

// Where each block's body ended: once the decoder has written `input` bytes it has read the
// body up to `body` (its items are all behind it), and never reads those bytes again.
struct BlockEnd {
  std::uint64_t input;
  std::uint64_t body;
};

// The container in the scratch file, mapped read-only, with the pages the decoder has passed
// given back as it goes: a mapped file's pages count towards the process's memory while they
// are mapped in.
class MappedContainer {
 public:
  MappedContainer(const ScratchFile& file, std::vector<BlockEnd> ends)
      : size_(static_cast<std::size_t>(file.size())), ends_(std::move(ends)) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file.fd(), 0);
    if (p == MAP_FAILED) throw ToolError("cannot map the scratch file: " + Reason());
    ::madvise(p, size_, MADV_SEQUENTIAL);
    bytes_ = static_cast<const std::uint8_t*>(p);
  }
  ~MappedContainer() { ::munmap(const_cast<std::uint8_t*>(bytes_), size_); }
  MappedContainer(const MappedContainer&) = delete;
  MappedContainer& operator=(const MappedContainer&) = delete;

  std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }

  // The decoder has written `decoded` bytes: gives back the whole pages of the body it has read.
  void Passed(std::uint64_t decoded) {
    std::uint64_t body = 0;
    while (next_ < ends_.size() && ends_[next_].input <= decoded) body = ends_[next_++].body;
    if (body == 0) return;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t upto = static_cast<std::size_t>(payload::kHeaderSize + body) / page * page;
    if (upto <= released_) return;
    ::madvise(const_cast<std::uint8_t*>(bytes_) + released_, upto - released_, MADV_DONTNEED);
    released_ = upto;
  }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_;
  std::vector<BlockEnd> ends_;
  std::size_t next_ = 0;      // the first block end not yet passed
  std::size_t released_ = 0;  // bytes from the start given back
};

// Compares what the decoder writes with the input file, read again from its start.
class ComparingSink final : public payload::ByteSink {
 public:
  ComparingSink(const std::string& input_path, std::uint64_t size, MappedContainer& container)
      : input_(input_path), size_(size), container_(container) {}

  void WriteBuffer(const void* src, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(src);
    if (count > size_ - written_) matches_ = false;  // more than the input holds
    for (std::size_t at = 0; matches_ && at < count; at += kCopyPiece) {
      const std::size_t n = std::min(kCopyPiece, count - at);
      piece_.resize(n);
      input_.ReadBuffer(piece_.data(), n);
      matches_ = std::memcmp(piece_.data(), p + at, n) == 0;
    }
    written_ += count;
    container_.Passed(written_);
  }
  bool matches() const { return matches_ && written_ == size_; }

 private:
  FileSource input_;
  std::uint64_t size_;
  MappedContainer& container_;
  std::vector<std::uint8_t> piece_;
  std::uint64_t written_ = 0;
  bool matches_ = true;
};

// Packing progress on `err` for inputs of kPackProgressMinimum bytes or more: on a terminal a
// percentage rewritten in place, otherwise a line at every tenth.
class PackProgressPrinter {
 public:
  static constexpr std::uint64_t kPackProgressMinimum = 16 << 20;

  PackProgressPrinter(std::ostream& err, std::uint64_t input_size)
      : err_(err),
        active_(input_size >= kPackProgressMinimum),
        terminal_(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1) {}

  void Show(std::uint64_t done, std::uint64_t total) {
    if (!active_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (terminal_) {
      if (percent == shown_) return;
      err_ << "\rpacking: " << percent << " %" << std::flush;
    } else {
      if (shown_ >= 0 && percent / 10 == shown_ / 10) return;  // (-1 / 10 is 0 too)
      err_ << "packing: " << percent / 10 * 10 << " %\n" << std::flush;
    }
    shown_ = percent;
  }

  // Ends the line on a terminal.
  void Finish() {
    if (active_ && terminal_ && shown_ >= 0) err_ << "\n" << std::flush;
  }

 private:
  std::ostream& err_;
  bool active_;
  bool terminal_;
  int shown_ = -1;
};

}  // namespace

void PackChecked(const std::string& in_path, const std::string& beside, payload::PackMode mode,
                 std::ostream& err, const ContainerPieces& emit, bool check) {
  RequireRegularFile(in_path);
  FileSource input(in_path);
  payload::RequirePackableSize(input.size());
  const auto [folder, name] = SplitTarget(beside);
  ScratchFile scratch(folder, name);

  payload::PayloadHeader header;
  header.decoded_length = static_cast<std::uint32_t>(input.size());
  scratch.WriteBuffer(header.Serialize().data(), payload::kHeaderSize);  // N comes later
  PackProgressPrinter printer(err, input.size());
  std::vector<BlockEnd> ends;
  header.compressed_length = payload::PackBody(
      input, input.size(), scratch, {.mode = mode}, [&](std::uint64_t done, std::uint64_t total) {
        printer.Show(done, total);
        ends.push_back({done, scratch.size() - payload::kHeaderSize});
      });
  printer.Finish();
  scratch.WriteAt(0, header.Serialize().data(), payload::kHeaderSize);

  if (check) {
    MappedContainer container(scratch, std::move(ends));
    payload::MemorySource source(container.bytes());
    ComparingSink check(in_path, input.size(), container);
    payload::DecodePayload(source, check);
    if (!check.matches())
      throw ToolError("internal error: the packed payload does not decode to the input");
  }

  std::vector<std::uint8_t> piece(kCopyPiece);
  for (std::uint64_t at = 0; at < scratch.size(); at += kCopyPiece) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, scratch.size() - at));
    scratch.ReadAt(at, piece.data(), n);
    emit(piece.data(), n);
  }
}

int Pack(const std::string& in_path, const std::string& out_path, payload::PackMode mode,
         std::ostream& err) {
  return Guarded("pack", err, [&] {
    RequireRegularFile(in_path);
    RecoverBeside(out_path);
    plat::StagedFile file(out_path);
    PackChecked(in_path, out_path, mode, err,
                [&](const std::uint8_t* piece, std::size_t n) { file.Write(piece, n); });
    plat::StagedFile* files[] = {&file};
    plat::CommitStagedFiles(files);
    return 0;
  });
}

}  // namespace tools
