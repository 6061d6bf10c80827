// The application object on Win32: window classes, the main form's first show in the start-up
// show state, the message loop, and the default error display.

#include "platform/win32/impl_types.h"
#include "platform/win32/utf16.h"
// After <windows.h> (impl_types.h).
#include <commctrl.h>

namespace plat {
namespace {

bool IsMinimizeCommand(int show) {
  return show == SW_SHOWMINIMIZED || show == SW_MINIMIZE || show == SW_SHOWMINNOACTIVE ||
         show == SW_FORCEMINIMIZE;
}

// The show state whoever started the program asked for (STARTUPINFO), SW_SHOWNORMAL otherwise.
int StartupShowCommand() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  if (si.dwFlags & STARTF_USESHOWWINDOW) return si.wShowWindow;
  return SW_SHOWNORMAL;
}

}  // namespace

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

void Application::Initialize() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  win32::RegisterWindowClasses();
}

void Application::FormAdopted(Form&) {}

void Application::Run() {
  Form* main = main_form_;
  if (!main || impl_->terminated) return;
  const int show = StartupShowCommand();
  if (IsMinimizeCommand(show)) {
    // Only the taskbar button: OnShow and the folder check wait until the user restores it.
    impl_->show_pending = true;
    ShowWindow(main->impl().hwnd, show);
  } else {
    if (main->OnShow) RunHandler(main->OnShow);
    if (impl_->terminated) return;
    ShowWindow(main->impl().hwnd, show == SW_HIDE ? SW_SHOWNORMAL : show);
    UpdateWindow(main->impl().hwnd);
  }
  MSG msg;
  while (!impl_->terminated) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    win32::DispatchUiMessage(msg);
  }
}

void Application::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    win32::DispatchUiMessage(msg);
  }
}

void Application::ShowException(const std::exception& e) {
  std::wstring text = Utf8ToUtf16(ErrorDisplayText(e.what()));
  std::wstring title = Utf8ToUtf16(Title());
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_ICONSTOP | MB_OK | MB_TASKMODAL);
}

std::string Application::Title() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return TitleFromExecutablePath(Utf16ToUtf8(path));
}

void Application::Shutdown() {
  impl_->shutting_down = true;
  // Destroyed in creation order; each form's destructor destroys its window.
  DestroyForms();
  impl_->terminated = false;
  impl_->show_pending = false;
  impl_->shutting_down = false;
}

}  // namespace plat
