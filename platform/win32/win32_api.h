#pragma once
// <windows.h> for the Win32 backend, and the backend's internal shared pieces. Only files of
// platform/win32 include this.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
// Likewise TextOut -> TextOutW would rename Canvas::TextOut; the backend calls TextOutW itself.
#undef TextOut

#include <string>

namespace plat::win32 {

// The window class of every form, of the image control, and of the application window.
inline constexpr wchar_t kFormClass[] = L"UpdaterForm";
inline constexpr wchar_t kDialogFormClass[] = L"UpdaterDialogForm";
inline constexpr wchar_t kImageClass[] = L"UpdaterImage";
inline constexpr wchar_t kApplicationClass[] = L"UpdaterApplication";

// Registers a top-level window class of the program: the program's icon, the arrow cursor.
ATOM RegisterProgramClass(const wchar_t* name, WNDPROC proc, HBRUSH background);

// Registers the window classes once per process; later calls do nothing.
void RegisterWindowClasses();

// The application window: titled with the application title, with the program's icon, no size
// of its own, it owns every form and so carries the program's one taskbar button (owned windows
// have none); minimising or restoring it hides or shows the forms. nullptr before
// Application::Initialize and after Shutdown.
HWND ApplicationWindow();

// The Japanese UI font of `height` pixels (< 0: characters, > 0: cell), Shift_JIS character set,
// tried with `face` first. When the font mapper answers with a font that lacks Latin or kana
// glyphs, the usual Japanese UI faces and then the installed Japanese faces are tried in turn;
// when none has both, the mapper's first choice is kept. The face found for `face` is kept for
// the process's later calls (the search takes long where many fonts are installed). The caller
// owns the returned font.
HFONT CreateJapaneseFont(const std::string& face_utf8, int height);

// Tells the user that a window will not close now: the standard refusal sound, and the window
// flashes.
void RefuseClose(HWND window);

// MessageBoxW(nullptr, text, title, type), task-modal for this thread's windows (they take no
// input while it is up), returning the button chosen. The box is made and run by a thread of its
// own: making one takes the system a noticeable time (a fifth of a second on a slow machine), in
// which this thread goes on handling its windows' messages, so that they never seem to hang.
int SystemMessageBox(const std::wstring& text, const std::wstring& title, UINT type);

// Passes `msg` to IsDialogMessageW of its top-level window when that is one of the program's
// forms (Tab, arrow keys and Space drive the controls), otherwise translates and dispatches it.
void DispatchUiMessage(MSG& msg);

// Handles this thread's messages until `done()` says so: each batch of waiting messages is
// dispatched (DispatchUiMessage), then `after_each` runs (when set), then it waits up to `poll_ms`
// for more. A WM_QUIT met meanwhile is held back and posted again at the end, for the message
// loop that follows.
void HandleMessagesUntil(const std::function<bool()>& done, DWORD poll_ms,
                         const std::function<void()>& after_each = {});

}  // namespace plat::win32
