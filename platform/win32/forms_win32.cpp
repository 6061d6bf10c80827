// Forms as top-level windows and their controls as BUTTON, STATIC and image child windows.
//
// A form's window is created hidden when the form is constructed; the layout fixes its frame,
// outer or client size, font and the child controls at their client positions, in tab order.
// Clicks arrive as WM_COMMAND/BN_CLICKED and go to Control::Click; the close box calls
// Form::Close. Keyboard navigation between controls goes through IsDialogMessageW; Return
// (which it turns into a command for IDOK) presses the focused button, or the first one.
//
// Every length of the layout is in 96-DPI pixels: a form is laid out at the DPI of the monitor
// it is on (frame, client area, controls, font and its image's bitmap), and again when it moves
// to a monitor of another DPI (WM_DPICHANGED). At 96 DPI every figure is the layout's own.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/win32/dpi.h"
#include "platform/win32/impl_types.h"
#include "platform/win32/utf16.h"

namespace plat {
namespace {

constexpr int kFirstControlId = 100;
ATOM g_form_atom = 0;
// Forms with a dialog frame: their class has no icon, so that their caption shows none.
ATOM g_dialog_form_atom = 0;

std::string WindowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return Utf16ToUtf8(text);
}

// The main form was started minimised: its OnShow runs now, before it is restored.
// Returns false when OnShow closed it.
bool RunPendingMainShow(Form& form) {
  auto& app = Application::Get();
  if (app.MainForm() != &form || !app.impl().show_pending) return true;
  app.impl().show_pending = false;
  if (form.OnShow) RunHandler(form.OnShow);
  return !app.impl().terminated;
}

// Return: the focused button is pressed; with the focus on no button, the form's first button
// (in tab order) is. Control::Click does nothing for a disabled one.
void PressDefaultButton(Form& form) {
  HWND focus = GetFocus();
  Button* first = nullptr;
  for (const auto& control : form.Controls()) {
    if (control->Kind() != ControlKind::Button) continue;
    if (control->impl().hwnd == focus) {
      control->Click();
      return;
    }
    if (!first) first = static_cast<Button*>(control.get());
  }
  if (first) first->Click();
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      // Return, as IsDialogMessageW passes it on to a window that is not a dialog box.
      if (lp == 0 && LOWORD(wp) == IDOK) {
        PressDefaultButton(*form);
        return 0;
      }
      if (lp != 0 && HIWORD(wp) == BN_CLICKED) {
        auto it = form->impl().by_id.find(LOWORD(wp));
        if (it != form->impl().by_id.end()) it->second->Click();
      }
      return 0;
    case WM_CLOSE:
      // The close box, Alt+F4 and requests from other programs; none of them cuts a busy run
      // short.
      if (Application::Get().Busy()) {
        win32::RefuseClose(hwnd);
      } else {
        form->Close();
      }
      return 0;
    case WM_DPICHANGED:
      win32::LayOutForm(*form, win32::DpiOfDpiChanged(wp), reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_QUERYENDSESSION:
      // Nor does the end of the session, where Windows asks (the block reason says why).
      if (Application::Get().Busy()) return FALSE;
      break;
    case WM_SYSCOMMAND: {
      const WPARAM cmd = wp & 0xFFF0;
      // A form's minimise box minimises the application, which takes its forms off the screen
      // and leaves its taskbar button.
      if (cmd == SC_MINIMIZE && win32::ApplicationWindow()) {
        ShowWindow(win32::ApplicationWindow(), SW_MINIMIZE);
        return 0;
      }
      if ((cmd == SC_RESTORE || cmd == SC_MAXIMIZE) && !RunPendingMainShow(*form)) return 0;
      break;
    }
    case WM_SIZE:
      // A restore that did not come through the system menu (the shell, the window manager).
      if (wp != SIZE_MINIMIZED && Application::Get().impl().show_pending &&
          Application::Get().MainForm() == form) {
        PostMessageW(hwnd, WM_APP, 0, 0);
      }
      break;
    case WM_APP:
      RunPendingMainShow(*form);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd, focus)) form->impl().last_focus = focus;
      } else {
        HWND target = form->impl().last_focus;
        if (!target || !IsWindowEnabled(target)) target = GetNextDlgTabItem(hwnd, nullptr, FALSE);
        if (target) SetFocus(target);
      }
      return 0;
    case WM_SETFOCUS: {
      HWND target = GetNextDlgTabItem(hwnd, nullptr, FALSE);
      if (target) SetFocus(target);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* control = reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND: {
      // An image without a picture shows the form behind it.
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (control && control->impl().canvas) win32::PaintCanvas(*control->impl().canvas, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Collects the installed Japanese faces, ranked like the designer's font: proportional Gothic
// faces first, then other proportional ones, then fixed-pitch Gothic, then the rest.
int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM lp) {
  auto* faces = reinterpret_cast<std::vector<std::pair<int, std::wstring>>*>(lp);
  const std::wstring name = lf->lfFaceName;
  if (name.empty() || name[0] == L'@') return 1;  // not the vertical-writing variants
  const bool proportional = (lf->lfPitchAndFamily & 3) == VARIABLE_PITCH;
  const bool gothic = name.find(L"Gothic") != std::wstring::npos ||
                      name.find(L"\u30b4\u30b7\u30c3\u30af") != std::wstring::npos;
  faces->emplace_back((proportional ? 0 : 2) + (gothic ? 0 : 1), name);
  return 1;
}

BOOL CALLBACK CollectEnabledWindow(HWND hwnd, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) list->push_back(hwnd);
  return TRUE;
}

}  // namespace

namespace win32 {

ATOM RegisterProgramClass(const wchar_t* name, WNDPROC proc, HBRUSH background) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(instance, L"MAINICON");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hIcon = icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

void RegisterWindowClasses() {
  if (g_form_atom) return;
  const auto face = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  g_form_atom = RegisterProgramClass(kFormClass, FormProc, face);
  WNDCLASSEXW dc{};
  dc.cbSize = sizeof dc;
  dc.lpfnWndProc = FormProc;
  dc.hInstance = GetModuleHandleW(nullptr);
  dc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  dc.hbrBackground = face;
  dc.lpszClassName = kDialogFormClass;
  g_dialog_form_atom = RegisterClassExW(&dc);

  WNDCLASSEXW ic{};
  ic.cbSize = sizeof ic;
  ic.lpfnWndProc = ImageProc;
  ic.hInstance = GetModuleHandleW(nullptr);
  ic.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  ic.lpszClassName = kImageClass;
  RegisterClassExW(&ic);
}

HFONT CreateJapaneseFont(const std::string& face_utf8, int height) {
  auto make = [height](const std::wstring& face) {
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face.c_str());
  };
  // The asked-for face, the usual Japanese UI faces, then every installed face with the Japanese
  // character set. A face counts when the font it maps to has glyphs for both Latin and kana
  // (a fallback font of the mapper may have the one without the other).
  // The face found for each asked-for face (the window thread's alone: fonts are made there).
  static std::map<std::string, std::wstring> found;
  if (auto it = found.find(face_utf8); it != found.end()) {
    if (HFONT font = make(it->second)) return font;
  }
  std::vector<std::wstring> faces = {Utf8ToUtf16(face_utf8), L"MS UI Gothic", L"Meiryo UI",
                                     L"Yu Gothic UI", L"MS PGothic"};
  HDC dc = GetDC(nullptr);
  LOGFONTW query{};
  query.lfCharSet = SHIFTJIS_CHARSET;
  std::vector<std::pair<int, std::wstring>> installed;
  EnumFontFamiliesExW(dc, &query, CollectFace, reinterpret_cast<LPARAM>(&installed), 0);
  std::stable_sort(installed.begin(), installed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, name] : installed) faces.push_back(std::move(name));
  HFONT chosen = nullptr;
  for (const std::wstring& face : faces) {
    HFONT font = make(face);
    if (!font) continue;
    HGDIOBJ old = SelectObject(dc, font);
    WORD glyphs[4];
    bool complete =
        GetGlyphIndicesW(dc, L"[A\u30a2\u958b", 4, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 4;
    for (WORD g : glyphs) complete = complete && g != 0xFFFF;
    SelectObject(dc, old);
    if (complete) {
      chosen = font;
      found[face_utf8] = face;
      break;
    }
    DeleteObject(font);
  }
  ReleaseDC(nullptr, dc);
  return chosen ? chosen : make(faces.front());
}

void DispatchUiMessage(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root && FormFromWindow(root) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void HandleMessagesUntil(const std::function<bool()>& done, DWORD poll_ms,
                         const std::function<void()>& after_each) {
  bool quit = false;
  int quit_code = 0;
  while (!done()) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = static_cast<int>(msg.wParam);
        continue;
      }
      DispatchUiMessage(msg);
    }
    if (after_each) after_each();
    if (done()) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, poll_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  if (quit) PostQuitMessage(quit_code);
}

void RefuseClose(HWND window) {
  MessageBeep(MB_OK);
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL;
  flash.uCount = 3;
  FlashWindowEx(&flash);
}

void LayOutForm(Form& form, UINT dpi, const RECT* suggested) {
  Form::Impl& im = form.impl();
  const FormLayout& layout = form.Layout();
  const bool font_changes = !im.font || im.dpi != dpi;
  im.dpi = dpi;
  if (font_changes) {
    HFONT font = CreateJapaneseFont(layout.font.face, Scaled(layout.font.height, dpi));
    if (font) {
      if (im.font) DeleteObject(im.font);
      im.font = font;
    }
  }

  const auto style = static_cast<DWORD>(GetWindowLongPtrW(im.hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(im.hwnd, GWL_EXSTYLE));
  int width = Scaled(layout.width, dpi), height = Scaled(layout.height, dpi);
  if (layout.size_kind == SizeKind::Client) {
    RECT r{0, 0, width, height};
    AdjustWindowRectForDpi(&r, style, ex_style, dpi);
    width = r.right - r.left;
    height = r.bottom - r.top;
  }
  if (suggested) {
    // Where the system puts the window on the new monitor, at the size it needs there.
    SetWindowPos(im.hwnd, nullptr, suggested->left, suggested->top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(im.hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  for (const auto& control : form.Controls()) {
    const ControlLayout& c = control->Layout();
    HWND hwnd = control->impl().hwnd;
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(im.font), FALSE);
    int w = Scaled(c.width, dpi), h = Scaled(c.height, dpi);
    if (c.kind == ControlKind::Label && !c.caption.empty()) {
      // A label sizes itself to its text, as the form designer's labels do: the layout's size is
      // the one the text had in the designer's font, and a substitute face may be wider.
      const std::wstring caption = Utf8ToUtf16(c.caption);
      HDC dc = GetDC(hwnd);
      HGDIOBJ old = SelectObject(dc, im.font);
      SIZE extent{};
      GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
      SelectObject(dc, old);
      ReleaseDC(hwnd, dc);
      w = extent.cx;
      h = extent.cy;
    }
    SetWindowPos(hwnd, nullptr, Scaled(c.left, dpi), Scaled(c.top, dpi), w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (Canvas::Impl* canvas = control->impl().canvas) RescaleCanvas(*canvas, dpi);
  }
  InvalidateRect(im.hwnd, nullptr, TRUE);
}

Form* FormFromWindow(HWND hwnd) {
  if (!hwnd || !g_form_atom) return nullptr;
  const auto atom = static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM));
  if (atom != g_form_atom && atom != g_dialog_form_atom) return nullptr;
  return reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace win32

// ---- Control ----

Control::Control(Form& owner, const ControlLayout& layout)
    : owner_(owner), layout_(layout), impl_(std::make_unique<Impl>()) {
  auto& form = owner.impl();
  impl_->id = kFirstControlId + static_cast<int>(form.by_id.size());
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  switch (layout.kind) {
    case ControlKind::Button:
      cls = L"BUTTON";
      style |= WS_TABSTOP | BS_PUSHBUTTON;
      break;
    case ControlKind::Label:
      style |= SS_LEFT;
      break;
    case ControlKind::Image:
      cls = win32::kImageClass;
      break;
  }
  // Placed and sized by win32::LayOutForm once the form has all its controls.
  const std::wstring caption = Utf8ToUtf16(layout.caption);
  impl_->hwnd = CreateWindowExW(0, cls, caption.c_str(), style, 0, 0, 0, 0, form.hwnd,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(impl_->id)),
                                GetModuleHandleW(nullptr), this);
  form.by_id[impl_->id] = this;
}

Control::~Control() {
  if (impl_->hwnd && IsWindow(impl_->hwnd)) {
    SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(impl_->hwnd);
  }
}

namespace {

// The control's rectangle in its form's client area, in the layout's (96-DPI) pixels.
RECT LayoutRect(const Control& control) {
  RECT r;
  GetWindowRect(const_cast<Control&>(control).impl().hwnd, &r);
  MapWindowPoints(nullptr, control.Owner().impl().hwnd, reinterpret_cast<POINT*>(&r), 2);
  const auto dpi = static_cast<int>(control.Owner().impl().dpi);
  for (LONG* v : {&r.left, &r.top, &r.right, &r.bottom}) {
    *v = MulDiv(*v, win32::kDefaultDpi, dpi);
  }
  return r;
}

}  // namespace

int Control::Left() const { return LayoutRect(*this).left; }
int Control::Top() const { return LayoutRect(*this).top; }
int Control::Width() const {
  const RECT r = LayoutRect(*this);
  return r.right - r.left;
}
int Control::Height() const {
  const RECT r = LayoutRect(*this);
  return r.bottom - r.top;
}

std::string Control::Caption() const { return WindowText(impl_->hwnd); }
void Control::SetCaption(const std::string& caption) {
  SetWindowTextW(impl_->hwnd, Utf8ToUtf16(caption).c_str());
}
bool Control::Enabled() const { return IsWindowEnabled(impl_->hwnd) != FALSE; }
void Control::SetEnabled(bool enabled) { EnableWindow(impl_->hwnd, enabled ? TRUE : FALSE); }

void Control::Click() {
  if (!Enabled() || !IsWindowEnabled(owner_.impl().hwnd)) return;
  if (OnClick) RunHandler(OnClick);
}

// ---- Image ----

Image::~Image() {
  impl().canvas = nullptr;
  canvas_.reset();
}

Canvas& Image::GetCanvas() {
  if (!canvas_) {
    canvas_.reset(new Canvas(
        win32::MakeCanvasImpl(impl().hwnd, Layout().width, Layout().height, Owner().impl().dpi)));
    impl().canvas = &canvas_->impl();
  }
  return *canvas_;
}

// ---- Form ----

Form::Form(const FormLayout& layout) : layout_(layout), impl_(std::make_unique<Impl>()) {
  win32::RegisterWindowClasses();
  DWORD style = WS_CLIPCHILDREN;
  DWORD ex_style = 0;
  if (layout.border == BorderStyle::Sizeable) {
    style |= WS_OVERLAPPEDWINDOW;
  } else {
    style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    ex_style |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
  }
  const std::wstring caption = Utf8ToUtf16(layout.caption);
  // Owned by the application window, so that the program has one taskbar button, the
  // application's, whichever of its forms is up. Sized by win32::LayOutForm below, once the
  // system can tell the DPI of the monitor the window is on.
  const wchar_t* window_class =
      layout.border == BorderStyle::Dialog ? win32::kDialogFormClass : win32::kFormClass;
  impl_->hwnd =
      CreateWindowExW(ex_style, window_class, caption.c_str(), style, 0, 0, 0, 0,
                      win32::ApplicationWindow(), nullptr, GetModuleHandleW(nullptr), this);
  if (!impl_->hwnd) throw std::runtime_error("CreateWindowExW failed for " + layout.name);
  if (layout.border == BorderStyle::Dialog) {
    // A fixed dialog frame: no size entries in the system menu.
    HMENU menu = GetSystemMenu(impl_->hwnd, FALSE);
    DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_MINIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_RESTORE, MF_BYCOMMAND);
  }
  CreateControls();
  win32::LayOutForm(*this, win32::WindowDpi(impl_->hwnd), nullptr);
}

Form::~Form() {
  // The controls go first (they are members declared after impl_); the window and its children
  // are destroyed here, with the form detached from its window procedure.
  controls_.clear();
  if (impl_->hwnd) {
    SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(impl_->hwnd);
  }
  if (impl_->font) DeleteObject(impl_->font);
}

std::string Form::Caption() const { return WindowText(impl_->hwnd); }

int Form::Left() const {
  RECT r;
  GetWindowRect(impl_->hwnd, &r);
  return r.left;
}
int Form::Top() const {
  RECT r;
  GetWindowRect(impl_->hwnd, &r);
  return r.top;
}
int Form::Width() const {
  RECT r;
  GetWindowRect(impl_->hwnd, &r);
  return r.right - r.left;
}
int Form::Height() const {
  RECT r;
  GetWindowRect(impl_->hwnd, &r);
  return r.bottom - r.top;
}
void Form::SetLeft(int left) {
  SetWindowPos(impl_->hwnd, nullptr, left, Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
void Form::SetTop(int top) {
  SetWindowPos(impl_->hwnd, nullptr, Left(), top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
int Form::ClientWidth() const {
  RECT r;
  GetClientRect(impl_->hwnd, &r);
  return r.right;
}
int Form::ClientHeight() const {
  RECT r;
  GetClientRect(impl_->hwnd, &r);
  return r.bottom;
}

bool Form::Visible() const { return IsWindowVisible(impl_->hwnd) != FALSE; }

int Form::ShowModal() {
  Impl& im = *impl_;
  auto& app = Application::Get().impl();
  if (OnShow) RunHandler(OnShow);
  // The program's other windows take no input while the modal form is up.
  std::vector<HWND> others;
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&others));
  std::erase(others, im.hwnd);
  for (HWND h : others) EnableWindow(h, FALSE);

  im.modal = true;
  im.modal_done = false;
  ShowWindow(im.hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(im.hwnd);
  UpdateWindow(im.hwnd);

  bool quit = false;
  WPARAM quit_code = 0;
  MSG msg;
  while (!im.modal_done && !app.terminated) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quit_code = msg.wParam;
      break;
    }
    if (got == -1) break;
    win32::DispatchUiMessage(msg);
  }
  // Re-enabled before hiding, so that the activation goes back to them.
  for (HWND h : others) EnableWindow(h, TRUE);
  ShowWindow(im.hwnd, SW_HIDE);
  im.modal = false;
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return 0;
}

void Form::Close() {
  Impl& im = *impl_;
  auto& app = Application::Get();
  if (im.modal) {
    im.modal_done = true;
    PostMessageW(im.hwnd, WM_NULL, 0, 0);  // wakes the nested loop
    return;
  }
  if (app.MainForm() == this) {
    app.impl().terminated = true;
    app.impl().show_pending = false;
    PostMessageW(im.hwnd, WM_NULL, 0, 0);
  }
  ShowWindow(im.hwnd, SW_HIDE);
}

int ScreenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
int ScreenHeight() { return GetSystemMetrics(SM_CYSCREEN); }

}  // namespace plat
