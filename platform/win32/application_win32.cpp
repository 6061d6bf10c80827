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

// Holds off the end of the session while the program is busy, with the reason shown to the user
// who ends it (Vista and later; looked up, so that older systems still start the program).
class ShutdownBlock {
 public:
  ShutdownBlock(HWND window, const std::string& reason) : window_(window) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    create_ = Lookup<Create>(user32, "ShutdownBlockReasonCreate");
    destroy_ = Lookup<Destroy>(user32, "ShutdownBlockReasonDestroy");
    const std::wstring text = Utf8ToUtf16(reason);
    blocked_ = window_ && create_ && destroy_ && create_(window_, text.c_str());
  }
  ~ShutdownBlock() {
    if (blocked_) destroy_(window_);
  }
  ShutdownBlock(const ShutdownBlock&) = delete;
  ShutdownBlock& operator=(const ShutdownBlock&) = delete;

 private:
  using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
  using Destroy = BOOL(WINAPI*)(HWND);
  template <class F>
  static F Lookup(HMODULE module, const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
  }
  HWND window_;
  Create create_ = nullptr;
  Destroy destroy_ = nullptr;
  bool blocked_ = false;
};

// Raises the calling thread's scheduling priority above the program's other threads for the life
// of the object: while the window's thread waits for work on other threads, it must get a
// processor as soon as a message arrives, also when the work and other programs keep every
// processor busy.
class ResponsiveThread {
 public:
  ResponsiveThread() : thread_(GetCurrentThread()), was_(GetThreadPriority(thread_)) {
    if (was_ != THREAD_PRIORITY_ERROR_RETURN && was_ < THREAD_PRIORITY_ABOVE_NORMAL) {
      SetThreadPriority(thread_, THREAD_PRIORITY_ABOVE_NORMAL);
    }
  }
  ~ResponsiveThread() {
    if (was_ != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(thread_, was_);
  }
  ResponsiveThread(const ResponsiveThread&) = delete;
  ResponsiveThread& operator=(const ResponsiveThread&) = delete;

 private:
  HANDLE thread_;
  int was_;
};

// How often a busy run looks at its job and its progress when no message arrives.
constexpr DWORD kBusyPollMs = 10;

// Posted to the application window: run the main form's OnShow that a minimised start put off,
// then show the form (after a restore, outside the message that reported it).
constexpr UINT kRunPendingShow = WM_APP;
// Posted to the application window: hand the activation on to the form the user works with.
constexpr UINT kActivateForm = WM_APP + 1;

// The message the shell sends a window once its taskbar button exists.
UINT TaskbarButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

// Lets the shell's TaskbarButtonCreated through to `window`: the shell runs without the
// administrator rights the program asks for, and Windows drops messages from a process of lower
// rights unless the window allows them (Windows 7 and later; looked up, as older systems lack it).
void AllowTaskbarButtonCreated(HWND window) {
  using Filter = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  constexpr DWORD kAllow = 1;  // MSGFLT_ALLOW
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto filter = user32 ? reinterpret_cast<Filter>(reinterpret_cast<void*>(
                             GetProcAddress(user32, "ChangeWindowMessageFilterEx")))
                       : nullptr;
  if (filter) filter(window, TaskbarButtonCreatedMessage(), kAllow, nullptr);
}

// The form the user works with: the modal one when one is up, else the main form.
Form* TopForm() {
  Application& app = Application::Get();
  for (const auto& form : app.Forms()) {
    if (form->impl().modal) return form.get();
  }
  return app.MainForm();
}

void HideFormsForMinimize(Application::Impl& im) {
  for (const auto& form : Application::Get().Forms()) {
    HWND hwnd = form->impl().hwnd;
    if (IsWindowVisible(hwnd)) {
      ShowWindow(hwnd, SW_HIDE);
      im.hidden_by_minimize.push_back(hwnd);
    }
  }
}

void ShowFormsAfterRestore(HWND app_window, Application::Impl& im) {
  if (im.show_pending) {
    PostMessageW(app_window, kRunPendingShow, 0, 0);
    return;
  }
  for (HWND hwnd : im.hidden_by_minimize) {
    if (IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOWNA);
  }
  im.hidden_by_minimize.clear();
  PostMessageW(app_window, kActivateForm, 0, 0);
}

// The application window: the taskbar button's window. Its close (from the taskbar button's
// menu) closes the form the user works with; its minimise and restore hide and show the forms.
LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Application& app = Application::Get();
  Application::Impl& im = app.impl();
  if (msg == TaskbarButtonCreatedMessage()) {
    im.taskbar_button_ready = true;
    return 0;
  }
  switch (msg) {
    case WM_CLOSE:
      if (Form* form = TopForm()) {
        if (app.Busy()) {
          win32::RefuseClose(form->impl().hwnd);
        } else {
          form->Close();
        }
      }
      return 0;
    case WM_QUERYENDSESSION:
      if (app.Busy()) return FALSE;
      break;
    case WM_SIZE:
      if (wp == SIZE_MINIMIZED) {
        HideFormsForMinimize(im);
      } else if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED) {
        ShowFormsAfterRestore(hwnd, im);
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !IsIconic(hwnd)) PostMessageW(hwnd, kActivateForm, 0, 0);
      return 0;
    case kActivateForm: {
      Form* form = TopForm();
      if (form && IsWindowVisible(form->impl().hwnd)) SetForegroundWindow(form->impl().hwnd);
      return 0;
    }
    case kRunPendingShow: {
      Form* main = app.MainForm();
      if (!im.show_pending || !main) return 0;
      im.show_pending = false;
      if (main->OnShow) RunHandler(main->OnShow);
      if (im.terminated) return 0;
      ShowWindow(main->impl().hwnd, SW_SHOWNORMAL);
      SetForegroundWindow(main->impl().hwnd);
      UpdateWindow(main->impl().hwnd);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND CreateApplicationWindow(const std::string& title) {
  static const ATOM atom =
      win32::RegisterProgramClass(win32::kApplicationClass, ApplicationProc, nullptr);
  if (!atom) return nullptr;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // No size: the window is never seen itself, only its taskbar button. Centred, so that what
  // the system places relative to it (the first position of an owned window) is centred too.
  const std::wstring caption = Utf8ToUtf16(title);
  HWND window =
      CreateWindowExW(0, win32::kApplicationClass, caption.c_str(),
                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                      nullptr, nullptr, instance, nullptr);
  if (window) AllowTaskbarButtonCreated(window);
  return window;
}

}  // namespace

namespace win32 {
HWND ApplicationWindow() { return Application::Get().impl().window; }
}  // namespace win32

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

void Application::Initialize() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  win32::RegisterWindowClasses();
  if (!impl_->window) impl_->window = CreateApplicationWindow(Title());
}

void Application::FormAdopted(Form&) {}

void Application::Run() {
  Form* main = main_form_;
  if (!main || impl_->terminated) return;
  const int show = StartupShowCommand();
  HWND app_window = impl_->window;
  if (IsMinimizeCommand(show)) {
    // Only the taskbar button: OnShow and the folder check wait until the user restores it.
    impl_->show_pending = true;
    ShowWindow(app_window ? app_window : main->impl().hwnd, app_window ? SW_SHOWMINNOACTIVE : show);
  } else {
    // The taskbar button first: a dialog that OnShow brings up belongs to it.
    if (app_window) ShowWindow(app_window, SW_SHOWNA);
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

void Application::WaitWhileBusy(const BackgroundJob& job, const std::string& reason,
                                const Progress* progress,
                                const std::function<void()>& show_progress_here) {
  HWND button = impl_->window ? impl_->window : main_form_ ? main_form_->impl().hwnd : nullptr;
  ShutdownBlock block(button, reason);
  const ResponsiveThread responsive;
  impl_->taskbar.reset();
  // The taskbar button's progress, once the shell has said that the button exists.
  auto show_progress = [&] {
    if (!progress || !impl_->taskbar_button_ready) return;
    if (!impl_->taskbar) impl_->taskbar = std::make_unique<win32::TaskbarProgress>(button);
    impl_->taskbar->Show(progress->done, progress->total);
  };
  win32::HandleMessagesUntil([&job] { return job.Done(); }, kBusyPollMs,
                             [&] {
                               show_progress();
                               if (show_progress_here) show_progress_here();
                             });
  show_progress();
}

void Application::ShowProgressFailed() {
  if (impl_->taskbar) impl_->taskbar->ShowFailed();
}

void Application::ShowException(const std::exception& e) {
  std::wstring text = Utf8ToUtf16(ErrorDisplayText(e.what()));
  std::wstring title = Utf8ToUtf16(Title());
  win32::SystemMessageBox(text, title, MB_ICONSTOP | MB_OK | MB_TASKMODAL);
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
  impl_->taskbar.reset();
  // Destroyed in creation order; each form's destructor destroys its window. The application
  // window, their owner, goes last.
  DestroyForms();
  if (impl_->window) DestroyWindow(impl_->window);
  impl_->window = nullptr;
  impl_->hidden_by_minimize.clear();
  impl_->terminated = false;
  impl_->show_pending = false;
  impl_->shutting_down = false;
}

}  // namespace plat
