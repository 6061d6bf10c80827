#include "tools/payload_commands.h"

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
#include "tools/tool_files.h"
#include "tools/tool_messages.h"
#include "tools/tool_support.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload file, mapped into memory read-only (FileView): the decoder reads the body where
// it lies, so unpacking needs no buffer for it (and no copy), as the updater decodes its
// embedded payloads.
//
// A body shorter than the header says fails with the decoder's message for a short payload
// before anything is written.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) : view_(Checked(path)) {}
  std::span<const std::uint8_t> bytes() const { return view_.bytes(); }

 private:
  static const std::string& Checked(const std::string& path) {
    RequireRegularFile(path);
    return path;
  }
  FileView view_;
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
    const NamedPath input[] = {{Say(Msg::kTheInput), in_path}};
    RefuseOutputOverInput({Say(Msg::kTheOutput), out_path}, input);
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
      throw ToolError(Say(Msg::kShorterThanHeader, {in_path, std::to_string(container.size())}));
    }
    return DescribeContainer(ExamineContainer(container), "", out) ? 0 : 1;
  });
}

}  // namespace tools
