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
  bool quit = false;
  int quit_code = 0;
  {
    BackgroundJob box([&text, &title, type, &result] {
      result = MessageBoxW(nullptr, text.c_str(), title.c_str(), type | MB_SETFOREGROUND);
    });
    while (!box.Done()) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // Kept for the message loop once the box is gone.
          quit = true;
          quit_code = static_cast<int>(msg.wParam);
          continue;
        }
        DispatchUiMessage(msg);
      }
      if (box.Done()) break;
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
  for (HWND h : disabled) {
    if (IsWindow(h)) EnableWindow(h, TRUE);
  }
  if (quit) PostQuitMessage(quit_code);
  return result;
}

}  // namespace plat::win32
