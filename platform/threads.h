#pragma once
// Running work on several threads at once. (The Windows toolchain's C++ runtime has no
// std::thread, so the backends start threads themselves.)

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace plat {

// The processors this process may run on; at least 1.
unsigned ProcessorCount();

// Runs every job at once, the first on the calling thread and each other one on a thread of its
// own, and returns when all have returned. A job whose thread cannot be started runs on the
// calling thread once the first has returned. Jobs must not throw.
void RunConcurrently(std::span<const std::function<void()>> jobs);

// How far a long piece of work has come, written by the threads doing it and read by the
// user-interface thread while it runs. `total` is set before `done` starts to grow; both count
// the same unit (bytes, say). Either may be read at any time.
struct Progress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  // True while the work waits for another run to leave the folder it must write into.
  std::atomic<bool> waiting{false};
};

// One job on a thread of its own, started by the constructor. Done() tells, without waiting,
// whether it has returned; Wait() waits until it has. The destructor waits too, so a job never
// outlives the object that started it. The job must not throw. Where no thread can be started
// the job runs inside the constructor.
class BackgroundJob {
 public:
  explicit BackgroundJob(std::function<void()> job);
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  bool Done() const;
  void Wait();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
