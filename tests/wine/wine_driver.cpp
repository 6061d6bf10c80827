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
//   wine_driver minimize TITLE         what the window's minimise box does
//   wine_driver restore TITLE          restore the (minimised) window as its taskbar button would
//   wine_driver key TITLE VK [VK...]   press virtual keys VK in order (27: Esc; 18 115: Alt+F4)
//                                      and release them in reverse with SendInput; fails unless
//                                      window TITLE is the foreground window (within 5 s)
//   wine_driver closebox TITLE         click the window's close box with the mouse (SendInput)
//   wine_driver icon TITLE             print which system icon (question, information, warning,
//                                      error) the window's icon control shows on the screen, or
//                                      "unknown"
//   wine_driver settext TITLE ID TEXT  set the text of control ID (the chooser's path box: 100)
//   wine_driver text TITLE             print the texts of the window's static controls
//   wine_driver items TITLE ID         print the entries of list box ID, one a line: its item
//                                      data (decimal), "*" when selected or "-", its text
//   wine_driver open TITLE ID INDEX    select entry INDEX of list box ID and double-click it
//                                      (LB_SETCURSEL, then the list's LBN_DBLCLK to the window)
//   wine_driver dump TITLE             print the window's outer rectangle, client size, client
//                                      origin on the screen, frame kind (and whether it is
//                                      iconic or disabled), the default button's id
//                                      (dialogs), and each child: class, id, enabled, client
//                                      rectangle, text; after each child with a text but
//                                      the focused one, "ink ID X Y W H": the box its text
//                                      covers on the screen (dark pixels; but in a static
//                                      control, 3 px inside its edges), or "ink ID none"
//   wine_driver dpichange TITLE DPI [OLD_DPI]
//                                      send the window WM_DPICHANGED for DPI, suggesting its
//                                      rectangle at its top left corner, of the size that it
//                                      answers to WM_GETDPISCALEDSIZE, or else of its size
//                                      times DPI/OLD_DPI (default: the window's DPI)
//   wine_driver post TITLE MSG [WPARAM [LPARAM]]
//                                      post message number MSG to the window (16: WM_CLOSE)
//   wine_driver send TITLE MSG [WPARAM [LPARAM]]
//                                      send it and print the window's answer (17:
//                                      WM_QUERYENDSESSION); fails when none comes within 2 s
//   wine_driver move TITLE X Y         move the window's top left corner to screen point X Y,
//                                      done by the window's own thread when it next takes
//                                      messages (the driver does not wait for it)
//   wine_driver probe TITLE UNTIL [MS] from now until a visible window titled UNTIL exists, send
//                                      the window WM_NULL back to back, each allowed 250 ms;
//                                      print "probing" at the start, and at the end
//                                      "probes N late L over100ms S longest_ms T span_ms P":
//                                      N probes, L of them unanswered within 250 ms, S answered
//                                      after more than 100 ms, T the longest answer's time (250
//                                      or a little more when one was late), P the whole time;
//                                      before it, "slow at_ms A took_ms B" for each of the first
//                                      20 slow ones;
//                                      fails when UNTIL is not there within MS or TITLE goes away
//   wine_driver windows                print every visible top-level window's title
//   wine_driver taskbar                print the title of every window with a taskbar button,
//                                      followed by " iconic" when it is minimised
//   wine_driver restoreapp             restore the updater's minimised application window, as a
//                                      click on its taskbar button would
//
//   wine_driver lock FOLDER            take the lock that the updater takes on its game folder
//                                      FOLDER before it stages, commits or recovers files there
//                                      (as another user's update would hold it), without waiting;
//                                      held until unlock or the driver's end, so of use in batch
//   wine_driver unlock FOLDER          give it back
//   wine_driver batch                  run the commands of standard input, one a line, their
//                                      words separated by tabs (no wine_driver in front); after
//                                      each, the line "--- CODE" with its exit code. One process
//                                      for a series of commands: a start of the driver costs a
//                                      few hundred milliseconds under Wine.
//
// Titles, captions and texts are UTF-8 on the Unix side (Wine converts the command line);
// output is UTF-8. Exit code 0 on success, 1 when the window or control is not there in time.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/file_ops.h"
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
  std::vector<HWND> all;
};

// The updater's application window: it has no size and carries only the taskbar button, so
// the commands that look for windows by title pass it over (it shares its title with the error
// box); `taskbar` and `restoreapp` deal with it.
constexpr wchar_t kApplicationClass[] = L"UpdaterApplication";

BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(hwnd) || ClassOf(hwnd) == kApplicationClass) return TRUE;
  s->all.push_back(hwnd);
  return TRUE;
}

// The visible top-level window titled `title`, found without sending any window a message: the
// titles are read as the system keeps them, so a window that takes no messages (a program that
// hangs) is found at once, as are the others.
HWND FindVisible(const std::wstring& title) {
  for (HWND h = FindWindowExW(nullptr, nullptr, nullptr, title.c_str()); h;
       h = FindWindowExW(nullptr, h, nullptr, title.c_str())) {
    wchar_t text[1024];
    const int n = InternalGetWindowText(h, text, 1024);  // FindWindowEx ignores case
    if (IsWindowVisible(h) && ClassOf(h) != kApplicationClass &&
        title == std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0))
      return h;
  }
  return nullptr;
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

// Moves the mouse to screen point `at`, then presses and releases the left button there, as the
// user's mouse would. Each event carries the point: a click at wherever the cursor is could
// land where it was before the move, while the display server still reports the old place.
void ClickAt(POINT at) {
  SetCursorPos(at.x, at.y);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  const DWORD flags[3] = {MOUSEEVENTF_MOVE, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
  for (int i = 0; i < 3; ++i) {
    in[i].type = INPUT_MOUSE;
    in[i].mi.dx = MulDiv(at.x, 65535, width - 1);  // absolute: 0..65535 across the screen
    in[i].mi.dy = MulDiv(at.y, 65535, height - 1);
    in[i].mi.dwFlags = flags[i] | MOUSEEVENTF_ABSOLUTE;
  }
  SendInput(3, in, sizeof(INPUT));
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
      if (!SendMessageTimeoutW(win, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000,
                               &hit))
        return false;  // a window that does not answer: no use asking it of every point
      if (hit == HTCLOSE) {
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
  for (const auto& icon : icons) {
    const wchar_t* id = icon.first;  // not a structured binding: clang 14 cannot capture those
    const auto drawn = capture([&](HDC dc) {
      RECT all{0, 0, w, h};
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      DrawIconEx(dc, 0, 0, LoadIconW(nullptr, id), w, h, 0, nullptr, DI_NORMAL);
    });
    if (drawn == shown) return icon.second;
  }
  return L"unknown";
}

// Where the text of control `c` was drawn on the screen: the box around its dark pixels (each
// of red, green and blue below 0x70) inside the control and `inset` pixels off its edges, as
// "X Y W H" in the control's coordinates; "none" when there is none. A font cannot be asked of
// another process (its handle means nothing here), but what it drew can be measured.
std::wstring InkBox(HWND c, int inset) {
  RECT r;
  GetWindowRect(c, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 2 * inset || h <= 2 * inset) return L"none";
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* px = static_cast<const DWORD*>(bits);
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = inset; y < h - inset; ++y) {
    for (int x = inset; x < w - inset; ++x) {
      const DWORD p = px[y * w + x];
      if ((p & 0xFF) < 0x70 && ((p >> 8) & 0xFF) < 0x70 && ((p >> 16) & 0xFF) < 0x70) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  if (right < 0) return L"none";
  return std::to_wstring(left) + L" " + std::to_wstring(top) + L" " +
         std::to_wstring(right - left + 1) + L" " + std::to_wstring(bottom - top + 1);
}

// The folder locks this driver holds (lock, unlock), by folder.
std::map<std::string, plat::FileOps::Handle> held_locks;

int Fail(const std::wstring& why) {
  Print(L"wine_driver: " + why);
  return 1;
}

int Command(int argc, wchar_t** argv) {
  if (argc < 2) return Fail(L"usage: see the source");
  const std::wstring cmd = argv[1];
  if (cmd == L"taskbar") {
    // The windows that get a taskbar button: visible, top-level, not owned by another window and
    // not tool windows (or marked as application windows).
    struct Buttons {
      static BOOL CALLBACK Collect(HWND h, LPARAM lp) {
        const LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
        const bool owned = GetWindow(h, GW_OWNER) != nullptr;
        if (IsWindowVisible(h) &&
            ((!owned && !(ex & WS_EX_TOOLWINDOW)) || (ex & WS_EX_APPWINDOW) != 0)) {
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        }
        return TRUE;
      }
    };
    std::vector<HWND> buttons;
    EnumWindows(Buttons::Collect, reinterpret_cast<LPARAM>(&buttons));
    for (HWND h : buttons) Print(Text(h) + (IsIconic(h) ? L" iconic" : L""));
    return 0;
  }
  if (cmd == L"restoreapp") {
    // What a click on the minimised program's taskbar button does.
    HWND app = FindWindowW(kApplicationClass, nullptr);
    if (!app) return Fail(L"no application window");
    PostMessageW(app, WM_SYSCOMMAND, SC_RESTORE, 0);
    return 0;
  }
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
  if (cmd == L"lock" || cmd == L"unlock") {
    // argv[2] is a folder here, not a title.
    plat::FileOps& ops = plat::NativeFileOps();
    const std::string folder = plat::Utf16ToUtf8(argv[2]);
    if (cmd == L"unlock") {
      const auto it = held_locks.find(folder);
      if (it == held_locks.end()) return Fail(L"not locked here: " + title);
      ops.UnlockFolder(it->second);
      held_locks.erase(it);
      return 0;
    }
    plat::FileOps::Handle lock = plat::FileOps::kNoFile;
    if (held_locks.count(folder) || ops.LockFolder(folder, 0, &lock) != plat::FileOps::Status::kOk)
      return Fail(L"cannot lock " + title);
    held_locks[folder] = lock;
    return 0;
  }
  HWND win = WaitFor(title, kDefaultWaitMs);
  if (!win) return Fail(L"no window " + title);
  if ((cmd == L"click" && argc > 3) || (cmd == L"clickwait" && argc > 4)) {
    // Looked for until it is there, in the window of that title then shown: on a busy machine
    // the window may be found while the one before it of the same title is still closing.
    HWND button = nullptr;
    const DWORD looking = GetTickCount();
    for (;;) {
      for (HWND c : Children(win))
        if (!button && Text(c) == argv[3]) button = c;
      if (button) break;
      if (GetTickCount() - looking > kDefaultWaitMs)
        return Fail(L"no button " + std::wstring(argv[3]));
      Sleep(50);
      if (HWND now = FindVisible(title)) win = now;
    }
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
  if (cmd == L"minimize") {
    PostMessageW(win, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return 0;
  }
  if (cmd == L"restore") {
    PostMessageW(win, WM_SYSCOMMAND, SC_RESTORE, 0);
    return 0;
  }
  if (cmd == L"key" && argc > 3) {
    // A window just shown may be activated a moment later.
    for (int waited = 0; GetForegroundWindow() != win; waited += 50) {
      if (waited >= 5000) return Fail(L"not the foreground window: " + title);
      Sleep(50);
    }
    const int keys = argc - 3;
    std::vector<INPUT> in(2 * static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) {
      INPUT& down = in[i];
      INPUT& up = in[in.size() - 1 - i];
      down.type = up.type = INPUT_KEYBOARD;
      down.ki.wVk = up.ki.wVk = static_cast<WORD>(_wtoi(argv[3 + i]));
      up.ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    return 0;
  }
  if ((cmd == L"post" || cmd == L"send") && argc > 3) {
    const UINT msg = static_cast<UINT>(_wtoi(argv[3]));
    const WPARAM wp = argc > 4 ? static_cast<WPARAM>(_wtoi(argv[4])) : 0;
    const LPARAM lp = argc > 5 ? static_cast<LPARAM>(_wtoi(argv[5])) : 0;
    if (cmd == L"post") return PostMessageW(win, msg, wp, lp) ? 0 : Fail(L"not posted");
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(win, msg, wp, lp, SMTO_NORMAL, 2000, &answer))
      return Fail(L"no answer from " + title);
    Print(std::to_wstring(static_cast<LONG_PTR>(answer)));
    return 0;
  }
  if (cmd == L"move" && argc > 4) {
    // Asynchronous: the window's thread moves it when it takes messages, so a window that takes
    // none stays where it was.
    SetWindowPos(win, nullptr, _wtoi(argv[3]), _wtoi(argv[4]), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    return 0;
  }
  if (cmd == L"probe" && argc > 3) {
    const std::wstring until = argv[3];
    const DWORD ms = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : kDefaultWaitMs;
    constexpr UINT kProbeMs = 250;
    LARGE_INTEGER freq, begin;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&begin);
    auto since = [&](const LARGE_INTEGER& from) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      return static_cast<double>(now.QuadPart - from.QuadPart) * 1000.0 /
             static_cast<double>(freq.QuadPart);
    };
    long probes = 0, late = 0, slow = 0;
    double longest = 0;
    auto report = [&] {
      wchar_t line[160];
      swprintf(line, 160, L"probes %ld late %ld over100ms %ld longest_ms %.1f span_ms %.0f", probes,
               late, slow, longest, since(begin));
      Print(line);
    };
    Print(L"probing");  // the caller may start what is to be probed from here on
    while (!FindVisible(until)) {
      if (since(begin) > ms) {
        report();
        return Fail(L"no window " + until);
      }
      LARGE_INTEGER sent;
      QueryPerformanceCounter(&sent);
      DWORD_PTR answer = 0;
      const bool answered =
          SendMessageTimeoutW(win, WM_NULL, 0, 0, SMTO_NORMAL, kProbeMs, &answer) != 0;
      const double took = since(sent);
      if (!answered && !IsWindow(win)) {
        report();
        return Fail(L"window gone: " + title);
      }
      ++probes;
      if (!answered) ++late;
      if (took > 100 && ++slow <= 20) {  // when, to tell a slow start from a slow end
        wchar_t line[80];
        swprintf(line, 80, L"slow at_ms %.0f took_ms %.1f", since(begin) - took, took);
        Print(line);
      }
      if (took > longest) longest = took;
    }
    report();
    return 0;
  }
  if (cmd == L"closebox") {
    POINT at;
    if (!FindCloseBox(win, at)) return Fail(L"no close box found on (or no answer from) " + title);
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
  if (cmd == L"items" && argc > 3) {
    HWND list = GetDlgItem(win, _wtoi(argv[3]));
    if (!list) return Fail(L"no control id " + std::wstring(argv[3]));
    DWORD_PTR count = 0, selected = 0;
    SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
    SendMessageTimeoutW(list, LB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &selected);
    for (DWORD_PTR i = 0; i < count; ++i) {
      DWORD_PTR data = 0, len = 0;
      SendMessageTimeoutW(list, LB_GETITEMDATA, i, 0, SMTO_ABORTIFHUNG, 2000, &data);
      SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 2000, &len);
      std::wstring text(len + 1, L'\0');
      SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()),
                          SMTO_ABORTIFHUNG, 2000, &len);
      text.resize(len < text.size() ? len : 0);
      Print(std::to_wstring(data) + (i == selected ? L" * " : L" - ") + text);
    }
    return 0;
  }
  if (cmd == L"open" && argc > 4) {
    const int id = _wtoi(argv[3]);
    HWND list = GetDlgItem(win, id);
    if (!list) return Fail(L"no control id " + std::wstring(argv[3]));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(list, LB_SETCURSEL, static_cast<WPARAM>(_wtoi(argv[4])), 0,
                        SMTO_ABORTIFHUNG, 2000, &result);
    if (static_cast<LONG_PTR>(result) == LB_ERR) return Fail(L"no entry " + std::wstring(argv[4]));
    PostMessageW(win, WM_COMMAND, MAKEWPARAM(id, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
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
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    HWND focus =
        GetGUIThreadInfo(GetWindowThreadProcessId(win, nullptr), &gui) ? gui.hwndFocus : nullptr;
    for (HWND c : Children(win)) {
      RECT rc;
      GetWindowRect(c, &rc);
      MapWindowPoints(nullptr, win, reinterpret_cast<POINT*>(&rc), 2);
      Print(L"child " + ClassOf(c) + L" " + std::to_wstring(GetDlgCtrlID(c)) + L" " +
            (IsWindowEnabled(c) ? L"enabled " : L"disabled ") + std::to_wstring(rc.left) + L" " +
            std::to_wstring(rc.top) + L" " + std::to_wstring(rc.right - rc.left) + L" " +
            std::to_wstring(rc.bottom - rc.top) + L" " + Text(c));
      // The focused control's focus rectangle would count as text.
      if (c != focus && !Text(c).empty())
        Print(L"ink " + std::to_wstring(GetDlgCtrlID(c)) + L" " +
              InkBox(c, _wcsicmp(ClassOf(c).c_str(), L"Static") == 0 ? 0 : 3));
    }
    return 0;
  }
  if (cmd == L"dpichange" && argc > 3) {
    // WM_DPICHANGED as the system sends it when the window moves to a monitor of another DPI:
    // the new DPI in wParam, the suggested rectangle (here the window's, scaled about its top
    // left corner) behind lParam, written into the window's process.
    const int dpi = _wtoi(argv[3]);
    RECT r;
    GetWindowRect(win, &r);
    UINT old_dpi = 96;
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    if (auto for_window = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow"))))
      old_dpi = for_window(win) ? for_window(win) : 96;
    if (argc > 4) old_dpi = static_cast<UINT>(_wtoi(argv[4]));
    DWORD pid = 0;
    GetWindowThreadProcessId(win, &pid);
    HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, pid);
    if (!process) return Fail(L"cannot open the process of " + title);
    struct {
      SIZE size;
      RECT suggested;
    } data{};
    void* remote =
        VirtualAllocEx(process, nullptr, sizeof data, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // As the system does: the window's size scaled, unless the window answers
    // WM_GETDPISCALEDSIZE with a size of its own.
    data.size = {MulDiv(r.right - r.left, dpi, static_cast<int>(old_dpi)),
                 MulDiv(r.bottom - r.top, dpi, static_cast<int>(old_dpi))};
    DWORD_PTR answer = 0;
    bool sent = remote && WriteProcessMemory(process, remote, &data, sizeof data, nullptr);
    if (sent &&
        SendMessageTimeoutW(win, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(remote),
                            SMTO_NORMAL, 5000, &answer) &&
        answer)
      ReadProcessMemory(process, remote, &data.size, sizeof data.size, nullptr);
    data.suggested = {r.left, r.top, r.left + data.size.cx, r.top + data.size.cy};
    auto* remote_rect = static_cast<char*>(remote) + offsetof(decltype(data), suggested);
    sent = sent && WriteProcessMemory(process, remote, &data, sizeof data, nullptr) &&
           SendMessageTimeoutW(win, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                               reinterpret_cast<LPARAM>(remote_rect), SMTO_NORMAL, 5000, &answer);
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return sent ? 0 : Fail(L"WM_DPICHANGED not delivered to " + title);
  }
  return Fail(L"unknown command " + cmd);
}

// Runs the commands of standard input, one a line, as the command line would; after each, a line
// "--- CODE" with its exit code.
int Batch() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  char c;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::wstring> words{L"wine_driver"};
    const std::wstring text = plat::Utf8ToUtf16(line);
    for (std::size_t at = 0;;) {
      const std::size_t tab = text.find(L'\t', at);
      words.push_back(text.substr(at, tab - at));
      if (tab == std::wstring::npos) break;
      at = tab + 1;
    }
    std::vector<wchar_t*> args;
    for (std::wstring& w : words) args.push_back(w.data());
    const int code = Command(static_cast<int>(args.size()), args.data());
    Print(L"--- " + std::to_wstring(code));
    line.clear();
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"batch") return Batch();
  return Command(argc, argv);
}
