// Threads on POSIX systems: std::thread.

#include <sched.h>

#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace plat {

// Sizes and runs parallel work. The processor count prefers the calling thread's affinity mask,
// falls back to the library's figure and is at least 1. RunConcurrently returns once its whole
// batch is done, while BackgroundJob runs one job that its owner polls with Done or joins with
// Wait.
unsigned ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void RunConcurrently(std::span<const std::function<void()>> jobs) {
  if (jobs.empty()) return;
  std::vector<std::optional<std::thread>> threads(jobs.size());
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    try {
      threads[i].emplace(jobs[i]);
    } catch (const std::system_error&) {
      // Run on this thread below.
    }
  }
  // The caller takes the first job itself, so four jobs start at most three threads.
  jobs[0]();
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    if (threads[i]) {
      threads[i]->join();
    } else {
      jobs[i]();
    }
  }
}

struct BackgroundJob::Impl {
  std::atomic<bool> done{false};
  std::optional<std::thread> thread;
};

BackgroundJob::BackgroundJob(std::function<void()> job) : impl_(std::make_unique<Impl>()) {
  // The thread uses this raw pointer, which stays valid because the destructor waits before impl_
  // is freed.
  Impl* impl = impl_.get();
  try {
    impl->thread.emplace([impl, job = std::move(job)] {
      job();
      impl->done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread: the job is done here, before anyone waits for it.
    job();
    impl->done.store(true, std::memory_order_release);
  }
}

BackgroundJob::~BackgroundJob() { Wait(); }

// Acquire pairs with the release store: whoever sees true also sees what the job wrote.
bool BackgroundJob::Done() const { return impl_->done.load(std::memory_order_acquire); }

void BackgroundJob::Wait() {
  // After a join the thread is no longer joinable, so the destructor may call this again.
  if (impl_->thread && impl_->thread->joinable()) impl_->thread->join();
}

}  // namespace plat
