#pragma once
// A FileOps that passes every call to the real one, except that it can fail chosen calls or stop
// dead as a crash would. Calls are numbered from 1 in the order they are made, so a test can
// run an operation once to count its calls and then strike each of them in turn.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.h"

namespace faults {

// Thrown by the call at which a crash is simulated. Deliberately not a std::exception, so that
// nothing in the program mistakes it for a failure it could report.
struct SimulatedCrash {};

class FaultyFileOps final : public plat::FileOps {
 public:
  enum class Mode {
    kNone,
    kFailOne,     // call `at` fails; the others work
    kFailFrom,    // from call `at` on every call that would change the disk fails, as when the
                  // file system turns read-only
    kCrashAt,     // call `at` throws SimulatedCrash without doing anything, and from then on
                  // no call changes the disk; every file still open is closed and every folder
                  // lock released there, as the OS does for a process that dies
    kPowerCutAt,  // as kCrashAt, and the disk keeps only what was made durable: every rename,
                  // create, link and remove in a folder since that folder's last SyncFolder is
                  // undone, and each file goes back to what its last FlushAndClose made durable
                  // (empty when nothing was)
    kPowerCutDamagingAt,  // as kPowerCutAt, and every staged file that the cut leaves
                          // (".<name>.<16 hex digits>.tmp", not empty) has one byte changed,
                          // as when a sector of it was lost
  };

  explicit FaultyFileOps(plat::FileOps& real, Mode mode = Mode::kNone, int at = 0,
                         bool hard_links = true)
      : real_(real), mode_(mode), at_(at), hard_links_(hard_links) {}
  ~FaultyFileOps() override;
  FaultyFileOps(const FaultyFileOps&) = delete;
  FaultyFileOps& operator=(const FaultyFileOps&) = delete;

  // Called before each counted call is made, with its number and name: lets a test do what
  // another process would do at that very point.
  void SetHook(std::function<void(int call, const char* name)> hook) { hook_ = std::move(hook); }

  int calls() const { return calls_; }
  // "Rename", "Link", ... for each call made, in order: tells a failure report where it was.
  const std::vector<std::string>& log() const { return log_; }

  std::size_t NameStart(const std::string& path) const override { return real_.NameStart(path); }
  Target InspectTarget(const std::string& path, Status* why) override;
  Kind KindOf(const std::string& path) override;
  Status CreateExclusive(const std::string& path, const std::string& like, Handle* file) override;
  Status Write(Handle file, const void* data, std::size_t count) override;
  Status FlushAndClose(Handle file) override;
  void Close(Handle file) override;
  Status ReadFile(const std::string& path, std::uint64_t limit,
                  const std::function<void(const char*, std::size_t)>& consume) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Link(const std::string& existing, const std::string& link) override;
  Status Remove(const std::string& path) override;
  Status SyncFolder(const std::string& folder) override;
  Status ListFolder(const std::string& folder, std::vector<std::string>* names) override;
  Status LockFolder(const std::string& folder, int wait_ms, Handle* lock) override;
  void UnlockFolder(Handle lock) override;

 private:
  // Counts a call and says whether it may go ahead; throws SimulatedCrash at the crash point.
  bool Allow(const char* name, bool changes_disk);

  // What a call that Allow stopped reports: the failure of call `name`.
  static Status Struck(const char* name, const std::string& path);

  bool CutsPower() const {
    return mode_ == Mode::kPowerCutAt || mode_ == Mode::kPowerCutDamagingAt;
  }

  // What the disk holds and what a power cut would leave of it, for kPowerCutAt: each file
  // (one id for all its names) with the bytes written and the bytes made durable, and each
  // folder's names now and as of its last sync. A folder is taken as durable when first seen.
  struct Disk {
    struct File {
      std::string written;
      std::optional<std::string> durable;
    };
    std::map<int, File> files;
    std::map<std::string, std::map<std::string, int>> names, synced;  // folder -> name -> id
    std::map<Handle, int> open;
    int next_id = 0;
  };
  std::string FolderOf(const std::string& path) const { return path.substr(0, NameStart(path)); }
  std::string NameOf(const std::string& path) const { return path.substr(NameStart(path)); }
  // Brings the folder of `path` into the model the first time it is named.
  void See(const std::string& path);
  // Puts every folder seen back as a power cut would leave it.
  void CutPower();
  Disk disk_;

  plat::FileOps& real_;
  Mode mode_;
  int at_;
  bool hard_links_;
  bool dead_ = false;
  std::set<Handle> open_;   // files opened through this object and not yet closed
  std::set<Handle> locks_;  // folder locks taken through this object and not yet released
  int calls_ = 0;
  std::vector<std::string> log_;
  std::function<void(int, const char*)> hook_;
};

}  // namespace faults
