// Two updaters on one install folder: the single-instance guard is per user (per session on
// Windows), so two users may start the updater on the same game folder at once. Whatever one of
// them does, the other's recovery must not take its commit for leftovers, and at every point the
// two targets are both old or both new, with nothing of ours left once the last run is over.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/files.h"
#include "test_folder.h"
#include "tests/extract/common/faulty_file_ops.h"
#include "tests/extract/two_updaters.h"

extern char** environ;

namespace {

using faults::FaultyFileOps;
using testing_files::TempFolder;
using testing_files::WriteFile;

using two_updaters::kNew;
using two_updaters::kTargets;
using two_updaters::Update;

const std::string kFirst = kTargets[0];
const std::string kSecond = kTargets[1];
const std::string kOld[] = {std::string(3000, 'a'), std::string(7000, 'b')};

std::string Recover(const std::string& folder, plat::FileOps& ops = plat::NativeFileOps()) {
  try {
    plat::RecoverStagedFiles(folder, kTargets, ops);
  } catch (const updater::AppError& e) {
    return e.what();
  }
  return "";
}

// "old", "new", or what the folder holds instead.
std::string StateOf(const std::string& folder) {
  const testing_files::Snapshot now = testing_files::TakeSnapshot(folder);
  auto holds = [&](const std::string* bytes) {
    if (now.size() != 3 || !now.count("zk_data.zvk")) return false;
    for (std::size_t i = 0; i < 2; ++i) {
      auto it = now.find(kTargets[i]);
      if (it == now.end() || it->second.bytes != bytes[i]) return false;
    }
    return true;
  };
  if (holds(kOld)) return "old";
  if (holds(kNew)) return "new";
  return testing_files::Describe(now);
}

void MakeOld(const std::string& folder) {
  WriteFile(folder + "zk_data.zvk", "marker");
  WriteFile(folder + kFirst, kOld[0]);
  WriteFile(folder + kSecond, kOld[1]);
}

// The number of the n-th call named `name` that an update makes.
int NthCall(const char* name, int n) {
  TempFolder counting;
  MakeOld(counting.path());
  FaultyFileOps ops(plat::NativeFileOps());
  EXPECT_EQ(Update(counting.path(), ops), "");
  for (std::size_t i = 0; i < ops.log().size(); ++i) {
    if (ops.log()[i] == name && --n == 0) return static_cast<int>(i) + 1;
  }
  ADD_FAILURE() << "no such call: " << name;
  return 0;
}

// A second start whose recovery runs while the first run is in the middle of its commit, at
// the rename of its second staged file (the first target replaced, the second not yet): it must
// leave the commit alone, and the first run then completes it and says so.
TEST(TwoUpdatersTest, RecoveryDuringAnotherRunsCommitLeavesItAlone) {
  plat::SetFolderLockPatience(std::chrono::milliseconds(0));
  const int third_rename = NthCall("Rename", 3);
  TempFolder folder;
  MakeOld(folder.path());
  FaultyFileOps first(plat::NativeFileOps());
  std::string second_start;
  first.SetHook([&](int call, const char*) {
    if (call == third_rename) second_start = Recover(folder.path());
  });
  EXPECT_EQ(Update(folder.path(), first), "");
  EXPECT_EQ(second_start, "") << "recovery at a start is silent";
  EXPECT_EQ(Recover(folder.path()), "");
  EXPECT_EQ(StateOf(folder.path()), "new");
}

// A second start whose recovery has found no record and is about to clear away leftovers when
// the first run writes its record and is cut off half way through its commit: the leftovers it
// would remove are that commit's backup and staged file.
TEST(TwoUpdatersTest, RunStartingDuringAnotherStartsRecoveryIsRefusedUntouched) {
  plat::SetFolderLockPatience(std::chrono::milliseconds(0));
  const int third_rename = NthCall("Rename", 3);
  TempFolder folder;
  MakeOld(folder.path());
  FaultyFileOps second(plat::NativeFileOps());
  std::string first_run = "did not run";
  bool crashed = false;
  second.SetHook([&](int, const char* name) {
    if (std::string(name) != "ListFolder" || first_run != "did not run") return;
    FaultyFileOps first(plat::NativeFileOps(), FaultyFileOps::Mode::kCrashAt, third_rename);
    try {
      first_run = Update(folder.path(), first);
    } catch (const faults::SimulatedCrash&) {
      crashed = true;
    }
  });
  EXPECT_EQ(Recover(folder.path(), second), "");
  // Whether the first run was refused or died half way, the next start settles the folder.
  EXPECT_EQ(Recover(folder.path()), "");
  const std::string state = StateOf(folder.path());
  EXPECT_TRUE(state == "old" || state == "new") << state;
  if (!crashed) {
    EXPECT_EQ(first_run, msg::kOtherUpdateRunning);
    EXPECT_EQ(state, "old");
  }
}

// The other updater, a process of its own (folder_lock_helper), talked to through its stdin
// and stdout.
class OtherProcess {
 public:
  OtherProcess(const char* mode, const std::string& folder) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string program = FOLDER_LOCK_HELPER;
    std::string mode_arg = mode;
    std::string folder_arg = folder;
    char* argv[] = {program.data(), mode_arg.data(), folder_arg.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = ::fdopen(from_child[0], "r");
  }
  ~OtherProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (out_ != nullptr) std::fclose(out_);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  // The next line it prints, without its newline; "" at its end.
  std::string Line() {
    char buffer[1024];
    if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) return "";
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Lets a paused update go on.
  void Continue() { (void)!::write(in_, "\n", 1); }
  // Ends it as a crash would.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

// The other process is in the middle of its commit: a start here leaves its files alone, and an
// update here is refused before it stages anything; the other then completes its update.
TEST(TwoUpdatersTest, AnotherProcessesCommitIsLeftAlone) {
  plat::SetFolderLockPatience(std::chrono::milliseconds(0));
  TempFolder folder;
  MakeOld(folder.path());
  OtherProcess other("update", folder.path());
  ASSERT_EQ(other.Line(), "paused");
  const testing_files::Snapshot paused = testing_files::TakeSnapshot(folder.path());
  EXPECT_EQ(Recover(folder.path()), "");
  EXPECT_EQ(testing_files::TakeSnapshot(folder.path()), paused) << "recovery touched its files";
  EXPECT_EQ(Update(folder.path(), plat::NativeFileOps()), msg::kOtherUpdateRunning);
  EXPECT_EQ(testing_files::TakeSnapshot(folder.path()), paused) << "the update touched its files";
  other.Continue();
  EXPECT_EQ(other.Line(), "done");
  EXPECT_EQ(StateOf(folder.path()), "new");
}

// The other order: this process is in the middle of its commit when another one starts and
// then tries to update.
TEST(TwoUpdatersTest, AnotherProcessLeavesThisOnesCommitAlone) {
  plat::SetFolderLockPatience(std::chrono::milliseconds(0));
  const int third_rename = NthCall("Rename", 3);
  TempFolder folder;
  MakeOld(folder.path());
  FaultyFileOps ops(plat::NativeFileOps());
  std::string recovered, updated;
  testing_files::Snapshot before, after;
  ops.SetHook([&](int call, const char*) {
    if (call != third_rename) return;
    before = testing_files::TakeSnapshot(folder.path());
    recovered = OtherProcess("recover", folder.path()).Line();
    updated = OtherProcess("update", folder.path()).Line();
    after = testing_files::TakeSnapshot(folder.path());
  });
  EXPECT_EQ(Update(folder.path(), ops), "");
  EXPECT_EQ(recovered, "done");
  EXPECT_EQ(updated, msg::kOtherUpdateRunning);
  EXPECT_EQ(after, before) << "the other process touched this one's files";
  EXPECT_EQ(StateOf(folder.path()), "new");
}

// An update waits for the other process's update to finish, then makes its own.
TEST(TwoUpdatersTest, UpdateWaitsForAnotherProcessesCommit) {
  plat::SetFolderLockPatience(std::chrono::seconds(30));
  TempFolder folder;
  MakeOld(folder.path());
  OtherProcess other("update", folder.path());
  ASSERT_EQ(other.Line(), "paused");
  std::string updated = "did not end";
  std::thread run([&] { updated = Update(folder.path(), plat::NativeFileOps()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  other.Continue();
  EXPECT_EQ(other.Line(), "done");
  run.join();
  EXPECT_EQ(updated, "");
  EXPECT_EQ(StateOf(folder.path()), "new");
}

// While an update waits for another process's run it says so, through its progress; a wait that
// runs out names that cause, not a file, and ends the waiting.
TEST(TwoUpdatersTest, WaitForAnotherProcessIsShownAndItsEndNamed) {
  plat::SetFolderLockPatience(std::chrono::milliseconds(1500));
  TempFolder folder;
  MakeOld(folder.path());
  OtherProcess other("update", folder.path());
  ASSERT_EQ(other.Line(), "paused");
  plat::Progress progress;
  bool seen_waiting = false;
  std::string error = "did not end";
  std::atomic<bool> ended{false};
  std::thread run([&] {
    try {
      plat::StagedFile file(folder.path() + kFirst, plat::NativeFileOps(), &progress);
      error = "";
    } catch (const updater::AppError& e) {
      error = e.what();
      EXPECT_EQ(e.kind(), updater::ErrorKind::kFolderBusy);
    }
    ended = true;
  });
  while (!ended) {
    seen_waiting = seen_waiting || progress.waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.join();
  EXPECT_TRUE(seen_waiting);
  EXPECT_FALSE(progress.waiting) << "still shown as waiting after the wait";
  EXPECT_EQ(error, msg::kOtherUpdateRunning);
  other.Continue();
  EXPECT_EQ(other.Line(), "done");
  EXPECT_EQ(StateOf(folder.path()), "new");
}

// The lock goes with a process that dies: the next start finishes what it left.
TEST(TwoUpdatersTest, LockOfAKilledProcessIsGone) {
  plat::SetFolderLockPatience(std::chrono::milliseconds(0));
  TempFolder folder;
  MakeOld(folder.path());
  OtherProcess other("update", folder.path());
  ASSERT_EQ(other.Line(), "paused");
  other.Kill();
  // Its record is left: nothing may be staged over it before a recovery has run.
  const testing_files::Snapshot left = testing_files::TakeSnapshot(folder.path());
  EXPECT_EQ(Update(folder.path(), plat::NativeFileOps()),
            msg::Format(msg::kCannotCreateFile, folder.path() + kFirst));
  EXPECT_EQ(testing_files::TakeSnapshot(folder.path()), left);
  EXPECT_EQ(Recover(folder.path()), "");
  EXPECT_EQ(StateOf(folder.path()), "new");
}

}  // namespace
