// ITaskbarList3 through COM on the user-interface thread.

#include "platform/win32/taskbar_progress.h"

// After <windows.h> (taskbar_progress.h).
#include <objbase.h>
#include <shobjidl.h>

namespace plat::win32 {

// Shows progress through a COM object made once in the constructor. If creating it or its HrInit
// fails, list_ stays null and the other methods do nothing. Show skips repeated values, using the
// last pair as memory.
TaskbarProgress::TaskbarProgress(HWND button) : button_(button) {
  // S_FALSE (already initialised on this thread) must be balanced as well.
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  void* list = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ITaskbarList3, &list))) {
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
      list_->Release();
      list_ = nullptr;
    }
  }
}

TaskbarProgress::~TaskbarProgress() {
  // The interface must go before COM is uninitialised on this thread.
  if (list_) list_->Release();
  if (com_) CoUninitialize();
}

void TaskbarProgress::Show(std::uint64_t done, std::uint64_t total) {
  if (!list_ || (done == shown_done_ && total == shown_total_)) return;
  // The all-ones value means no bar is up yet, so the state is set first.
  if (shown_done_ == ~std::uint64_t{0}) list_->SetProgressState(button_, TBPF_NORMAL);
  list_->SetProgressValue(button_, done, total == 0 ? 1 : total);
  shown_done_ = done;
  shown_total_ = total;
}

void TaskbarProgress::ShowFailed() {
  if (list_) list_->SetProgressState(button_, TBPF_ERROR);
}

void TaskbarProgress::Clear() {
  if (list_) list_->SetProgressState(button_, TBPF_NOPROGRESS);
  // Makes the next Show set the normal state again.
  shown_done_ = ~std::uint64_t{0};
}

}  // namespace plat::win32
