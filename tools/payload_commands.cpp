#include "tools/payload_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "payload/extract.h"
#include "payload/payload_header.h"
#include "payload/streams.h"
#include "platform/files.h"
#include "tools/container_description.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload file, mapped into memory read-only: the decoder reads the body where it lies, so
// unpacking needs no buffer for it (and no copy), as the updater decodes its embedded payloads.
// A file that cannot be mapped (an empty one, say) is read once into memory instead.
//
// A body shorter than the header says fails with the decoder's message for a short payload
// before anything is written.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    RequireRegularFile(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      throw ToolError("cannot read '" + path + "': " + std::strerror(e));
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* p = size == 0 ? MAP_FAILED
                        : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) {
      ::madvise(p, size, MADV_SEQUENTIAL);
      map_ = p;
      bytes_ = {static_cast<const std::uint8_t*>(p), size};
    } else {
      copy_ = ReadWholeFile(path);
      bytes_ = copy_;
    }
  }
  ~MappedFile() {
    if (map_) ::munmap(map_, bytes_.size());
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  void* map_ = nullptr;
  Bytes copy_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

int Unpack(const std::string& in_path, const std::string& out_path, std::ostream& out,
           std::ostream& err) {
  return Guarded("unpack", err, [&] {
    const MappedFile file(in_path);
    payload::MemorySource source(file.bytes());
    if (out_path == "-") {
      DecodeToStream(source, out);
      return 0;
    }
    // The updater's own extraction path: decode into a staged file, then swap it in.
    RecoverBeside(out_path);
    payload::StagedUpdate update([](const std::string&) { return std::nullopt; });
    update.StageFrom(source, in_path, out_path);
    update.Commit();
    return 0;
  });
}

int Info(const std::string& in_path, std::ostream& out, std::ostream& err) {
  return Guarded("info", err, [&] {
    const Bytes container = ReadWholeFile(in_path);
    if (container.size() < payload::kHeaderSize) {
      throw ToolError("'" + in_path + "' is " + std::to_string(container.size()) +
                      " bytes, shorter than the 16-byte header");
    }
    return DescribeContainer(ExamineContainer(container), "", out) ? 0 : 1;
  });
}

}  // namespace tools
