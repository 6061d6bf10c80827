#pragma once
// Test helpers: a fresh temporary folder per test, and snapshots of a folder's contents so that
// "nothing changed" is one comparison.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_files {

// A new empty folder under the system's temporary folder, removed with everything in it when
// the object goes. path() ends with '/'.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One entry of a folder: a file with its bytes and permission bits, or a subfolder.
struct Entry {
  bool is_folder = false;
  mode_t mode = 0;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

// Every entry below `folder`, recursively, by path relative to it.
using Snapshot = std::map<std::string, Entry>;
Snapshot TakeSnapshot(const std::string& folder);

// Readable listing of a snapshot for failure messages: names, kinds, modes and sizes.
std::string Describe(const Snapshot& snapshot);

// While it lives, the process acts as an ordinary user towards the file system, so that
// permission bits apply even when the tests run as root: the effective user and group become
// "nobody" and `folder` is handed to that user. Does nothing when not running as root.
// active() is false when the switch was needed but failed.
class UnprivilegedScope {
 public:
  explicit UnprivilegedScope(const std::string& folder);
  ~UnprivilegedScope();
  UnprivilegedScope(const UnprivilegedScope&) = delete;
  UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;
  bool active() const { return active_; }

 private:
  bool switched_ = false;
  bool active_ = true;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace testing_files
