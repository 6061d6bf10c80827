// The system's message box, made and run by a thread of its own (win32::SystemMessageBox).

#include <vector>

#include "platform/threads.h"
#include "platform/win32/win32_api.h"

namespace plat::win32 {
namespace {

BOOL CALLBACK CollectEnabledWindow(HWND hwnd, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) list->push_back(hwnd);
  return TRUE;
}

}  // namespace

int SystemMessageBox(const std::wstring& text, const std::wstring& title, UINT type) {
  // Task-modal for this thread's windows, as the box would make them on this thread.
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow,
                    reinterpret_cast<LPARAM>(&disabled));
  for (HWND h : disabled) EnableWindow(h, FALSE);
  int result = 0;
  {
    BackgroundJob box([&text, &title, type, &result] {
      result = MessageBoxW(nullptr, text.c_str(), title.c_str(), type | MB_SETFOREGROUND);
    });
    HandleMessagesUntil([&box] { return box.Done(); }, 10);
  }
  for (HWND h : disabled) {
    if (IsWindow(h)) EnableWindow(h, TRUE);
  }
  return result;
}

}  // namespace plat::win32
