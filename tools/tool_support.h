#pragma once
// What the payloadtool commands share: their failure type, reading an input file, the output
// file's folder and the clearing up beside it, writing decoded bytes to a stream, and turning a
// failure into a message and an exit code.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "payload/streams.h"

namespace tools {

// A failure of the tool itself (in the maker's language, tool_messages.h); AppErrors from the
// payload engine keep their text.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Inputs are regular files: a folder has no bytes to read, and a device or a pipe may never
// end, so neither is taken. Fails with a ToolError naming the path otherwise.
void RequireRegularFile(const std::string& path);

// An input of a command, and how its messages name it ("--dat2", Say(Msg::kTheInput)).
struct NamedPath {
  std::string what;
  std::string path;
};

// Refuses an output that is the same file as one of `inputs`, however its path names it (another
// spelling, a link, a case variant on Windows): writing it would destroy that input. Fails with
// a ToolError naming both before anything is written.
void RefuseOutputOverInput(const NamedPath& output, std::span<const NamedPath> inputs);

// `v` in decimal with its thousands separated by commas: "2,147,483,647".
std::string Grouped(std::uint64_t v);

// The whole regular file at `path`.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// The target's folder (with its separator; "" for the working folder) and name, as the file
// layer splits them.
std::pair<std::string, std::string> SplitTarget(const std::string& path);

// Finishes or clears away what an interrupted earlier run left beside the output `target`.
void RecoverBeside(const std::string& target);

// Decoded bytes to an output stream (standard output).
class StreamSink final : public payload::ByteSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void WriteBuffer(const void* src, std::size_t count) override;

 private:
  std::ostream& out_;
};

// Writes `bytes` as the whole file `path`, all or nothing: what an interrupted earlier run left
// beside it is cleared first, then the bytes are staged beside it and swapped in (the updater's
// own protocol, platform/files.h).
void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Decodes the container `source` onto `out` (standard output) and flushes it. Throws a ToolError
// when the stream fails.
void DecodeToStream(payload::ByteSource& source, std::ostream& out);

// Runs `body`; turns any failure into a message on `err` and exit code 1. A failure of the
// updater's own code keeps its message, followed by the cause the OS gave, where known.
template <typename F>
int Guarded(const char* command, std::ostream& err, F&& body) {
  try {
    return body();
  } catch (const updater::AppError& e) {
    err << "payloadtool " << command << ": " << e.what();
    if (!e.cause().empty()) err << ": " << e.cause();
    err << "\n";
  } catch (const std::exception& e) {
    err << "payloadtool " << command << ": " << e.what() << "\n";
  }
  return 1;
}

}  // namespace tools
