// Application::RunBusy and WaitBusy: work on a thread of its own while the windows stay alive,
// its failure carried back to this thread.

#include <exception>

#include "platform/application.h"

namespace plat {

void Application::WaitBusy(const BackgroundJob& job, const std::string& reason) {
  const bool was_busy = busy_;
  busy_ = true;
  try {
    WaitWhileBusy(job, reason, nullptr);
  } catch (...) {
    busy_ = was_busy;
    throw;
  }
  busy_ = was_busy;
}

void Application::RunBusy(const std::function<void()>& work, const std::string& reason,
                          const Progress* progress) {
  std::exception_ptr failure;
  {
    BackgroundJob job([&work, &failure] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    const bool was_busy = busy_;
    busy_ = true;
    try {
      WaitWhileBusy(job, reason, progress);
    } catch (...) {
      // Only a fault of the program gets here; ~BackgroundJob still waits for the work.
      busy_ = was_busy;
      throw;
    }
    busy_ = was_busy;
  }
  if (failure) {
    if (progress) ShowProgressFailed();
    std::rethrow_exception(failure);
  }
}

}  // namespace plat
