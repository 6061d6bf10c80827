// Threads on Windows: _beginthreadex, so that the C runtime knows each thread.

#include <process.h>

#include <atomic>
#include <utility>
#include <vector>

#include "platform/threads.h"
#include "platform/win32/win32_api.h"

namespace plat {
namespace {

// Runs jobs on threads of the C runtime, either as a batch that the caller joins or as one
// background job that can be polled and waited for. Both fall back to running a job on the calling
// thread when no thread can be made, so each job still runs.
unsigned __stdcall RunJob(void* job) {
  (*static_cast<const std::function<void()>*>(job))();
  return 0;
}

}  // namespace

unsigned ProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    unsigned n = 0;
    // Each step clears the lowest set bit, so n counts the processors this process may use: 1011
    // goes to 1010, 1000, 0, giving 3.
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void RunConcurrently(std::span<const std::function<void()>> jobs) {
  if (jobs.empty()) return;
  std::vector<HANDLE> threads(jobs.size(), nullptr);
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    auto* job = const_cast<std::function<void()>*>(&jobs[i]);
    threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunJob, job, 0, nullptr));
  }
  // The caller's thread takes the first job itself; a single job therefore starts no thread.
  jobs[0]();
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    if (threads[i]) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    } else {
      // No thread was made for this job, so it runs here.
      jobs[i]();
    }
  }
}

struct BackgroundJob::Impl {
  std::function<void()> job;
  std::atomic<bool> done{false};
  HANDLE thread = nullptr;

  static unsigned __stdcall Start(void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->job();
    // Set last, and paired with the acquire in Done(): whoever sees true also sees everything the
    // job wrote.
    impl->done.store(true, std::memory_order_release);
    return 0;
  }
};

BackgroundJob::BackgroundJob(std::function<void()> job) : impl_(std::make_unique<Impl>()) {
  impl_->job = std::move(job);
  impl_->thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Impl::Start, impl_.get(), 0, nullptr));
  // No thread: the job is done here, before anyone waits for it.
  if (!impl_->thread) Impl::Start(impl_.get());
}

// Blocks until the job ends, because the thread uses impl_.
BackgroundJob::~BackgroundJob() { Wait(); }

bool BackgroundJob::Done() const { return impl_->done.load(std::memory_order_acquire); }

void BackgroundJob::Wait() {
  // Null after an earlier Wait or when the job ran in the constructor; nothing is left to join.
  if (!impl_->thread) return;
  WaitForSingleObject(impl_->thread, INFINITE);
  CloseHandle(impl_->thread);
  impl_->thread = nullptr;
}

}  // namespace plat
