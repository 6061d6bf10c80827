// The single-instance lock between processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/single_instance.h"

namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/single_instance_test.XXXXXX";
    runtime_ = mkdtemp(dir_template);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    name_ = "QXR_SETUP_TEST_" + std::to_string(getpid());
  }
  void TearDown() override {
    fs::remove_all(runtime_);
    fs::remove("/tmp/" + name_ + "-" + std::to_string(getuid()) + ".lock");
    unsetenv("XDG_RUNTIME_DIR");
  }

  // Starts a process that takes the lock and holds it until killed. Returns its pid once it
  // holds the lock, or -1 when it could not take it.
  pid_t StartHolder() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      plat::SingleInstanceLock lock;
      const char ok = lock.Acquire(name_) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 'n';
    const bool got = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    if (!got) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    return child;
  }
  static void Kill(pid_t pid) {
    kill(pid, SIGKILL);  // no clean-up code runs: the kernel must free the lock
    waitpid(pid, nullptr, 0);
  }

  fs::path runtime_;
  std::string name_;
};

TEST_F(SingleInstanceTest, SecondCopyIsRefusedUntilTheFirstDies) {
  const pid_t holder = StartHolder();
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(fs::exists(runtime_ / (name_ + ".lock")));
  {
    plat::SingleInstanceLock lock;
    EXPECT_FALSE(lock.Acquire(name_));
  }
  Kill(holder);
  plat::SingleInstanceLock lock;
  EXPECT_TRUE(lock.Acquire(name_));
  // While this process holds it, another process is refused; after Release it is not.
  const pid_t refused = StartHolder();
  EXPECT_EQ(refused, -1);
  lock.Release();
  const pid_t next = StartHolder();
  EXPECT_GT(next, 0);
  if (next > 0) Kill(next);
}

TEST_F(SingleInstanceTest, FallsBackToTmpWithoutRuntimeDir) {
  unsetenv("XDG_RUNTIME_DIR");
  const fs::path fallback = "/tmp/" + name_ + "-" + std::to_string(getuid()) + ".lock";
  const pid_t holder = StartHolder();
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(fs::is_regular_file(fallback));
  plat::SingleInstanceLock lock;
  EXPECT_FALSE(lock.Acquire(name_));
  Kill(holder);
  EXPECT_TRUE(lock.Acquire(name_));
}

TEST_F(SingleInstanceTest, RefusesASymbolicLinkInTmp) {
  unsetenv("XDG_RUNTIME_DIR");
  const fs::path fallback = "/tmp/" + name_ + "-" + std::to_string(getuid()) + ".lock";
  fs::create_symlink(runtime_ / "elsewhere", fallback);
  plat::SingleInstanceLock lock;
  EXPECT_FALSE(lock.Acquire(name_));
  EXPECT_FALSE(fs::exists(runtime_ / "elsewhere"));
}

}  // namespace
