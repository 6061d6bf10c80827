// Application::RunBusy and WaitBusy: work on a thread of its own while the windows stay alive,
// its failure carried back to this thread.

#include <exception>

#include "platform/application.h"

namespace plat {
namespace {

// Sets a flag for the life of the object and puts back its earlier value, however it is left.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = was_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool was_;
};

}  // namespace

void Application::WaitBusy(const BackgroundJob& job, const std::string& reason) {
  const FlagScope busy(busy_);
  WaitWhileBusy(job, reason, nullptr, {});
}

void Application::RunBusy(const std::function<void()>& work, const std::string& reason,
                          const Progress* progress, const std::function<void()>& show_progress) {
  std::exception_ptr failure;
  {
    // Waited for however this block is left: a failure of the wait itself (a fault of the
    // program) still lets the work finish before it goes on.
    BackgroundJob job([&work, &failure] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    const FlagScope busy(busy_);
    WaitWhileBusy(job, reason, progress, show_progress);
  }
  if (show_progress) show_progress();
  if (failure) {
    if (progress) ShowProgressFailed();
    std::rethrow_exception(failure);
  }
}

}  // namespace plat
