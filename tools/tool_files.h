#pragma once
// The OS file access the payloadtool commands need beyond the staged output (platform/files.h):
// reading an input file in pieces, a scratch file to build a container or an executable in, and
// a file's bytes mapped read-only so that the decoder can read a body where it lies. What is the
// same on every OS (the loops around the OS's calls, the scratch file's name, the messages) is
// in tool_files.cpp; one OS call each in tool_files_posix.cpp or tool_files_win32.cpp, which
// CMake picks for the target. Paths are UTF-8, as everywhere in the program (Windows: converted for
// the wide APIs). Every failure is a ToolError naming the file and giving the OS's reason.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "payload/streams.h"

namespace tools {

// The file at `path` as the standard library names it (UTF-8 on every OS).
std::filesystem::path PathOf(const std::string& path);

// What tells one file from every other while it exists, whatever path, link, case or ".." names
// it (POSIX: device and inode; Windows: volume serial number and file index).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or folder `path` names (links followed); nullopt when there is none
// or it cannot be asked.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// True when standard error is a terminal (a console window on Windows).
bool StderrIsTerminal();

// The regular file `path`, read from the start. Fails when it cannot be opened.
class InputFile final : public payload::ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Its size when it was opened.
  std::uint64_t size() const;

  // Up to `count` bytes into `dst`; fewer only at the end of the file, 0 there.
  std::size_t Read(void* dst, std::size_t count);

  // Exactly `count` bytes; fails when the file ends first (it shrank).
  void ReadBuffer(void* dst, std::size_t count) override;

  struct Impl;

 private:
  // One read of the OS at the current position: what it gave, 0 at the end of the file.
  std::size_t ReadSome(void* dst, std::size_t count);

  std::string path_;
  std::unique_ptr<Impl> impl_;
  std::uint64_t size_ = 0;
};

// A file without a visible name in `folder` ("" for the working folder), made beside the output
// file `name`, that is gone when closed and, where the OS allows, after a crash too (POSIX: an
// unnamed file, else a name removed at once; Windows: a hidden file deleted on close). Appended
// to as a sink, and read or patched at any offset.
class ScratchFile final : public payload::ByteSink {
 public:
  ScratchFile(const std::string& folder, const std::string& name);
  ~ScratchFile() override;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::uint64_t size() const { return size_; }
  void WriteBuffer(const void* src, std::size_t count) override { WriteAt(size_, src, count); }
  // Writes `count` bytes at `offset`, which may be below the end.
  void WriteAt(std::uint64_t offset, const void* src, std::size_t count);
  // Reads exactly `count` bytes at `offset`.
  void ReadAt(std::uint64_t offset, void* dst, std::size_t count) const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  // Closes the OS's file (the shared constructor cannot see what Impl holds).
  struct Close {
    void operator()(Impl* impl) const;
  };
  // The OS's file for the name `stem` followed by a suffix of its own; null with `reason` set
  // when it cannot be made.
  static std::unique_ptr<Impl, Close> Open(const std::string& folder, const std::string& stem,
                                           std::string* reason);
  // One write or read of the OS at `offset`: what it did, never 0 (fails instead).
  std::size_t WriteSome(std::uint64_t offset, const void* src, std::size_t count);
  std::size_t ReadSome(std::uint64_t offset, void* dst, std::size_t count) const;

  std::unique_ptr<Impl, Close> impl_;
  std::uint64_t size_ = 0;
};

// A file's bytes mapped read-only; an empty file is an empty view. A mapped file's pages count
// towards the process's memory while they are mapped in: Release gives back those the reader
// has passed.
class FileView {
 public:
  // The scratch file as it is now (written no further while the view lives).
  explicit FileView(const ScratchFile& file);
  // The regular file at `path`, read ahead as a whole.
  explicit FileView(const std::string& path);
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // Gives back the whole pages below `upto` (bytes from the start), which are not read again.
  void Release(std::uint64_t upto);

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t released_ = 0;
};

}  // namespace tools
