// The payloadtool's file access (tool_files.h): what is the same on every OS, around the one
// OS call each that tool_files_posix.cpp or tool_files_win32.cpp makes.

#include "tools/tool_files.h"

#include <algorithm>

#include "tools/tool_messages.h"
#include "tools/tool_support.h"

namespace tools {

std::uint64_t InputFile::size() const { return size_; }

std::size_t InputFile::Read(void* dst, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  // The OS may give fewer bytes than asked for before the end of the file, so only a read of 0
  // ends the loop.
  while (done < count) {
    const std::size_t n = ReadSome(p + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

void InputFile::ReadBuffer(void* dst, std::size_t count) {
  if (Read(dst, count) != count)
    throw ToolError(Say(Msg::kCannotRead, {path_}) + ": " + Say(Msg::kShrankWhilePacking));
}

ScratchFile::ScratchFile(const std::string& folder, const std::string& name) {
  std::string reason;
  // Nothing is put between folder and name, so `folder` must end in its separator: "out/" and
  // "a.bin" give "out/.a.bin.pack-".
  impl_ = Open(folder, folder + "." + name + ".pack-", &reason);
  if (!impl_) throw ToolError(Say(Msg::kCannotCreateScratch, {folder + name, reason}));
}

void ScratchFile::WriteAt(std::uint64_t offset, const void* src, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(src);
  while (count > 0) {
    // Needs no test for 0, which would loop forever: WriteSome fails instead of returning it.
    const std::size_t n = WriteSome(offset, p, count);
    p += n;
    offset += n;
    count -= n;
  }
  // Patching below the end keeps the size. In a file of 100 bytes, 4 bytes at 0 leave 100, and 4
  // at 98 make it 102.
  size_ = std::max(size_, offset);
}

void ScratchFile::ReadAt(std::uint64_t offset, void* dst, std::size_t count) const {
  auto* p = static_cast<std::uint8_t*>(dst);
  while (count > 0) {
    const std::size_t n = ReadSome(offset, p, count);
    p += n;
    offset += n;
    count -= n;
  }
}

}  // namespace tools
