// A small driver for the updater's end-to-end tests under Wine. It runs beside the updater in
// the same Wine session and works on its windows from outside, as a user would:
//
//   wine_driver wait TITLE [MS]        wait until a visible top-level window titled TITLE exists
//   wine_driver gone TITLE [MS]        wait until no visible top-level window is titled TITLE
//   wine_driver click TITLE CAPTION    click the button CAPTION of window TITLE (BM_CLICK)
//   wine_driver clickwait TITLE CAPTION WAIT [MS]
//                                      click, then wait for the window titled WAIT; prints the
//                                      milliseconds from the click to its appearance
//   wine_driver press TITLE ID         press the button with control ID (message boxes: 1 OK,
//                                      2 Cancel, 6 Yes, 7 No) with WM_COMMAND
//   wine_driver restore TITLE          restore the (minimised) window as its taskbar button would
//   wine_driver key TITLE VK           press and release virtual key VK (27: Esc) with SendInput;
//                                      fails unless window TITLE is the foreground window
//   wine_driver closebox TITLE         click the window's close box with the mouse (SendInput)
//   wine_driver icon TITLE             print which system icon (question, information, warning,
//                                      error) the window's icon control shows on the screen, or
//                                      "unknown"
//   wine_driver settext TITLE ID TEXT  set the text of control ID (the chooser's path box: 100)
//   wine_driver text TITLE             print the texts of the window's static controls
//   wine_driver dump TITLE             print the window's outer rectangle, client size, client
//                                      origin on the screen, frame kind (and whether it is
//                                      iconic or disabled), the default button's id
//                                      (dialogs), and each child: class, id, enabled, client
//                                      rectangle, text
//   wine_driver windows                print every visible top-level window's title
//
// Titles, captions and texts are UTF-8 on the Unix side (Wine converts the command line);
// output is UTF-8. Exit code 0 on success, 1 when the window or control is not there in time.

#include <string>
#include <vector>

#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace {

// How long a wait allows by default. A program start can take long on a loaded machine (the i686
// updater runs under qemu-user there), and a wait ends as soon as its window is there.
constexpr DWORD kDefaultWaitMs = 60000;

std::wstring Text(HWND hwnd) {
  wchar_t buf[1024];
  // Works across processes: WM_GETTEXT is marshalled by the system.
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                           2000, &n))
    return {};
  return std::wstring(buf, n < 1024 ? n : 0);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[256];
  int n = GetClassNameW(hwnd, buf, 256);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void Print(const std::wstring& line) {
  std::string utf8 = plat::Utf16ToUtf8(line) + "\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            nullptr);
}

struct Search {
  std::wstring title;
  HWND found = nullptr;
  std::vector<HWND> all;
};

BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(hwnd)) return TRUE;
  s->all.push_back(hwnd);
  if (!s->found && Text(hwnd) == s->title) s->found = hwnd;
  return TRUE;
}

HWND FindVisible(const std::wstring& title) {
  Search s;
  s.title = title;
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND WaitFor(const std::wstring& title, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND h = FindVisible(title)) return h;
    if (GetTickCount() - start > ms) return nullptr;
    Sleep(50);
  }
}

BOOL CALLBACK CollectChild(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&out));
  return out;
}

// Presses and releases the left mouse button at screen point `at`, as the user's mouse would.
void ClickAt(POINT at) {
  SetCursorPos(at.x, at.y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}

// The point of the window's title bar where the close box is, found by hit-testing the top
// right corner as the window itself answers it.
bool FindCloseBox(HWND win, POINT& at) {
  RECT r;
  GetWindowRect(win, &r);
  const int bar = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME) + 4;
  for (int y = r.top + 1; y < r.top + bar && y < r.bottom; ++y) {
    for (int x = r.right - 2; x > r.right - 80 && x > r.left; --x) {
      DWORD_PTR hit = 0;
      if (SendMessageTimeoutW(win, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000,
                              &hit) &&
          hit == HTCLOSE) {
        at = {x - 2, y + 2};  // inside the box, off its edge
        return true;
      }
    }
  }
  return false;
}

// Which system icon the static icon control `control` shows: its pixels on the screen against
// each system icon drawn at the control's size over the dialog background.
std::wstring IconName(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return L"unknown";
  HDC screen = GetDC(nullptr);
  auto capture = [&](auto draw) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    draw(dc);
    GdiFlush();
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits),
                              static_cast<const DWORD*>(bits) + w * h);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    for (DWORD& p : pixels) p &= 0xFFFFFF;
    return pixels;
  };
  const auto shown =
      capture([&](HDC dc) { BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY); });
  ReleaseDC(nullptr, screen);
  const std::pair<const wchar_t*, const wchar_t*> icons[] = {{IDI_QUESTION, L"question"},
                                                             {IDI_INFORMATION, L"information"},
                                                             {IDI_WARNING, L"warning"},
                                                             {IDI_ERROR, L"error"}};
  for (const auto& [id, name] : icons) {
    const auto drawn = capture([&](HDC dc) {
      RECT all{0, 0, w, h};
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      DrawIconEx(dc, 0, 0, LoadIconW(nullptr, id), w, h, 0, nullptr, DI_NORMAL);
    });
    if (drawn == shown) return name;
  }
  return L"unknown";
}

int Fail(const std::wstring& why) {
  Print(L"wine_driver: " + why);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail(L"usage: see the source");
  const std::wstring cmd = argv[1];
  if (cmd == L"windows") {
    Search s;
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&s));
    for (HWND h : s.all) Print(Text(h));
    return 0;
  }
  if (argc < 3) return Fail(L"missing window title");
  const std::wstring title = argv[2];
  if (cmd == L"wait") {
    DWORD ms = argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : kDefaultWaitMs;
    return WaitFor(title, ms) ? 0 : Fail(L"no window " + title);
  }
  if (cmd == L"gone") {
    DWORD ms = argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : kDefaultWaitMs;
    const DWORD start = GetTickCount();
    while (FindVisible(title)) {
      if (GetTickCount() - start > ms) return Fail(L"window still there: " + title);
      Sleep(50);
    }
    return 0;
  }
  HWND win = WaitFor(title, kDefaultWaitMs);
  if (!win) return Fail(L"no window " + title);
  if ((cmd == L"click" && argc > 3) || (cmd == L"clickwait" && argc > 4)) {
    HWND button = nullptr;
    for (HWND c : Children(win))
      if (!button && Text(c) == argv[3]) button = c;
    if (!button) return Fail(L"no button " + std::wstring(argv[3]));
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    // Posted, not sent: the click may open a modal window, which must not block the driver.
    PostMessageW(button, BM_CLICK, 0, 0);
    if (cmd == L"click") return 0;
    DWORD ms = argc > 5 ? static_cast<DWORD>(_wtoi(argv[5])) : kDefaultWaitMs;
    const DWORD start = GetTickCount();
    while (!FindVisible(argv[4])) {
      if (GetTickCount() - start > ms) return Fail(L"no window " + std::wstring(argv[4]));
      Sleep(1);
    }
    QueryPerformanceCounter(&t1);
    Print(std::to_wstring((t1.QuadPart - t0.QuadPart) * 1000 / freq.QuadPart));
    return 0;
  }
  if (cmd == L"restore") {
    PostMessageW(win, WM_SYSCOMMAND, SC_RESTORE, 0);
    return 0;
  }
  if (cmd == L"key" && argc > 3) {
    if (GetForegroundWindow() != win) return Fail(L"not the foreground window: " + title);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = static_cast<WORD>(_wtoi(argv[3]));
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    return 0;
  }
  if (cmd == L"closebox") {
    POINT at;
    if (!FindCloseBox(win, at)) return Fail(L"no close box on " + title);
    ClickAt(at);
    return 0;
  }
  if (cmd == L"icon") {
    for (HWND c : Children(win)) {
      if ((ClassOf(c) == L"Static" || ClassOf(c) == L"STATIC") &&
          (GetWindowLongPtrW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        Print(IconName(c));
        return 0;
      }
    }
    return Fail(L"no icon control in " + title);
  }
  if (cmd == L"press" && argc > 3) {
    const int id = _wtoi(argv[3]);
    HWND button = GetDlgItem(win, id);
    if (!button) return Fail(L"no control id " + std::wstring(argv[3]));
    PostMessageW(win, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return 0;
  }
  if (cmd == L"settext" && argc > 4) {
    HWND control = GetDlgItem(win, _wtoi(argv[3]));
    if (!control) return Fail(L"no control id " + std::wstring(argv[3]));
    SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]), SMTO_ABORTIFHUNG,
                        2000, nullptr);
    return 0;
  }
  if (cmd == L"text") {
    for (HWND c : Children(win))
      if (ClassOf(c) == L"Static" || ClassOf(c) == L"STATIC") Print(Text(c));
    return 0;
  }
  if (cmd == L"dump") {
    RECT r, cr;
    GetWindowRect(win, &r);
    GetClientRect(win, &cr);
    Print(L"window " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
          std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top));
    POINT origin{0, 0};
    ClientToScreen(win, &origin);
    Print(L"client " + std::to_wstring(cr.right) + L" " + std::to_wstring(cr.bottom));
    Print(L"origin " + std::to_wstring(origin.x) + L" " + std::to_wstring(origin.y));
    const LONG_PTR style = GetWindowLongPtrW(win, GWL_STYLE);
    Print(std::wstring(L"frame ") + ((style & WS_THICKFRAME) ? L"sizeable" : L"fixed") +
          ((style & WS_MINIMIZEBOX) ? L" minimize" : L"") +
          ((style & WS_MAXIMIZEBOX) ? L" maximize" : L"") + (IsIconic(win) ? L" iconic" : L"") +
          (IsWindowEnabled(win) ? L"" : L" disabled"));
    DWORD_PTR def = 0;
    if (SendMessageTimeoutW(win, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def) &&
        HIWORD(def) == DC_HASDEFID)
      Print(L"default " + std::to_wstring(LOWORD(def)));
    for (HWND c : Children(win)) {
      RECT rc;
      GetWindowRect(c, &rc);
      MapWindowPoints(nullptr, win, reinterpret_cast<POINT*>(&rc), 2);
      Print(L"child " + ClassOf(c) + L" " + std::to_wstring(GetDlgCtrlID(c)) + L" " +
            (IsWindowEnabled(c) ? L"enabled " : L"disabled ") + std::to_wstring(rc.left) + L" " +
            std::to_wstring(rc.top) + L" " + std::to_wstring(rc.right - rc.left) + L" " +
            std::to_wstring(rc.bottom - rc.top) + L" " + Text(c));
    }
    return 0;
  }
  return Fail(L"unknown command " + cmd);
}
