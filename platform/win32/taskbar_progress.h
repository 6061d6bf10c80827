#pragma once
// The progress of a long run on the program's taskbar button (ITaskbarList3). Where the shell
// has no such list (older systems, a desktop without a taskbar) every call does nothing.

#include <cstdint>

#include "platform/win32/win32_api.h"

struct ITaskbarList3;

namespace plat::win32 {

class TaskbarProgress {
 public:
  // `button` is the top-level window whose taskbar button shows the progress.
  explicit TaskbarProgress(HWND button);
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // The bar at done / total (total 0: an empty bar), in the normal colour.
  void Show(std::uint64_t done, std::uint64_t total);
  // The bar as it stands, in the error colour.
  void ShowFailed();
  // No bar.
  void Clear();

 private:
  HWND button_;
  ITaskbarList3* list_ = nullptr;
  bool com_ = false;  // this object initialised COM on the thread and uninitialises it
  std::uint64_t shown_done_ = ~std::uint64_t{0};
  std::uint64_t shown_total_ = 0;
};

}  // namespace plat::win32
