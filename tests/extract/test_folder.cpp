/*
 * Supports tests that compare a folder before and after an operation. A test writes files below
 * the temporary path, takes snapshots that read each file back through ReadFile, and prints them
 * with Describe when they differ. Setup and file helpers report failure by throwing, while
 * TempFolder's cleanup ignores errors. UnprivilegedScope changes the effective ids of the whole
 * process, not just one folder's view.
 */
#include "test_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_files {

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "extract_test.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; give the owner write access back first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before increment() descends, so a folder that was closed to its owner can be entered.
    if (it->is_directory(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

Snapshot TakeSnapshot(const std::string& folder) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) throw std::runtime_error("lstat failed");
    Entry e;
    e.is_folder = S_ISDIR(st.st_mode);
    // Drops the file type bits and keeps the permission, set-id and sticky bits: 0100644 becomes
    // 0644.
    e.mode = st.st_mode & 07777;
    if (!e.is_folder) e.bytes = ReadFile(entry.path().string());
    snapshot[fs::relative(entry.path(), folder).string()] = std::move(e);
  }
  return snapshot;
}

std::string Describe(const Snapshot& snapshot) {
  std::ostringstream out;
  for (const auto& [name, e] : snapshot) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(e.mode));
    out << "  " << name << (e.is_folder ? "/" : "") << " " << mode;
    if (!e.is_folder) out << " " << e.bytes.size() << " bytes";
    out << "\n";
  }
  return out.str();
}

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

UnprivilegedScope::UnprivilegedScope(const std::string& folder) {
  // Leaves active_ true and switched_ false, so the destructor has nothing to undo.
  if (::geteuid() != 0) return;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) active_ = false;
  }
  if (error || ::lchown(folder.c_str(), kNobody, kNobody) != 0) active_ = false;
  // The group goes first: once the user is no longer root, the process may not change it.
  if (active_ && ::setegid(kNobody) == 0) {
    if (::seteuid(kNobody) == 0) {
      switched_ = true;
      return;
    }
    ::setegid(0);
  }
  active_ = false;
}

UnprivilegedScope::~UnprivilegedScope() {
  if (!switched_) return;
  // The reverse order, since regaining root is what permits restoring the group. Aborting keeps
  // later tests from running under the wrong ids.
  if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file sets failbit on bytes here, yet str() still returns "".
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testing_files
