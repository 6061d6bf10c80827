#pragma once
// Packing a file into a container held in a scratch file: what pack and make-updater share.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "payload/packer.h"
#include "payload/streams.h"
#include "tools/tool_files.h"

namespace tools {

// The progress of one step (packing, checking) on `err`, for inputs of kMinimum bytes or more:
// on a terminal the percentage rewritten in place at every percent, otherwise a line at every
// tenth; with the time left, from the pace so far, once the step has run two seconds.
class Progress {
 public:
  static constexpr std::uint64_t kMinimum = 16 << 20;

  Progress(std::ostream& err, std::string step, std::uint64_t size);
  void Show(std::uint64_t done, std::uint64_t total);
  // Ends the line on a terminal.
  void Finish();

 private:
  std::ostream& err_;
  std::string step_;
  bool active_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  int shown_ = -1;
  std::size_t width_ = 0;
};

// A container in a scratch file, and where each block's body ended in it: once the decoder has
// written `input` bytes it has read the container up to `end` (the body's items are all behind
// it), and never reads those bytes again.
struct ScratchContainer {
  struct BlockEnd {
    std::uint64_t input;
    std::uint64_t end;  // from the container's start, its header included
  };
  std::unique_ptr<ScratchFile> file;
  std::vector<BlockEnd> ends;

  // How far into the container the decoder has read once it has written `decoded` bytes, from
  // the block end `*next` on (advanced past the ends it passes); 0 before the first.
  std::uint64_t ReadUpTo(std::uint64_t decoded, std::size_t* next) const;
};

// Packs the regular file `in_path` (up to 2 GiB; pack's progress output on `err`) into a
// scratch file beside the path `beside`, a few blocks at a time, with memory bounded whatever
// its size. `also`, when given, is written every input byte as the packer reads it. Not checked:
// the caller decodes it. Throws a ToolError or the packer's AppError on failure.
ScratchContainer PackToScratch(const std::string& in_path, const std::string& beside,
                               payload::PackMode mode, std::ostream& err,
                               payload::ByteSink* also = nullptr);

// Decodes the container `container` (mapped) and compares it with the file `in_path`, read
// again from its start, giving back the container's pages as the decoder passes them. `also`,
// when given, is written every decoded byte; `progress`, when given, is shown as it goes. True
// when it decodes to exactly the file; a corrupt container throws the decoder's AppError.
bool DecodesToFile(FileView& container, std::uint64_t container_offset,
                   const ScratchContainer& layout, const std::string& in_path,
                   payload::ByteSink* also = nullptr, Progress* progress = nullptr);

}  // namespace tools
