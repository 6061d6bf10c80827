// Message boxes: MessageBoxW, task-modal, with the type's icon and title; a Yes/No question is a
// small dialog of ours instead. The system's Yes/No box greys its close box and ignores Esc,
// while a Yes/No question here answers No to both; and its buttons read はい(&Y) and いいえ(&N)
// whatever language the system speaks.

#include <algorithm>
#include <vector>

#include "platform/dialogs.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/dpi.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace plat {
namespace {

UINT IconOf(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::Warning:
      return MB_ICONWARNING;
    case MsgDlgType::Error:
      return MB_ICONERROR;
    case MsgDlgType::Information:
      return MB_ICONINFORMATION;
    case MsgDlgType::Confirmation:
      return MB_ICONQUESTION;
  }
  return 0;
}

const wchar_t* SystemIconOf(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::Warning:
      return IDI_WARNING;
    case MsgDlgType::Error:
      return IDI_ERROR;
    case MsgDlgType::Information:
      return IDI_INFORMATION;
    case MsgDlgType::Confirmation:
      return IDI_QUESTION;
  }
  return nullptr;
}

// The MessageBoxW button set closest to `buttons`.
UINT ButtonsOf(unsigned buttons) {
  const bool yes = buttons & mbYes, no = buttons & mbNo, ok = buttons & mbOK,
             cancel = buttons & mbCancel;
  if (yes && no) return cancel ? MB_YESNOCANCEL : MB_YESNO;
  if (ok && cancel) return MB_OKCANCEL;
  return MB_OK;
}

ModalResult ResultOf(INT_PTR id) {
  switch (id) {
    case IDOK:
      return ModalResult::OK;
    case IDCANCEL:
      return ModalResult::Cancel;
    case IDYES:
      return ModalResult::Yes;
    case IDNO:
      return ModalResult::No;
    default:
      return ModalResult::None;
  }
}

// ---- The Yes/No question ----

enum : WORD { kIconId = 20, kTextId = 21 };

constexpr char kFace[] = "ＭＳ Ｐゴシック";
constexpr int kFontHeight = -12;  // at 96 DPI

struct QuestionState {
  std::wstring text;
  const wchar_t* icon = nullptr;  // the system icon's name
  HFONT font = nullptr;           // the font and the icon at the box's DPI
  HICON icon_image = nullptr;
  // The program's windows that this box disabled, enabled again when it ends.
  std::vector<HWND> disabled;
};

BOOL CALLBACK CollectEnabledWindow(HWND hwnd, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) list->push_back(hwnd);
  return TRUE;
}

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text, UINT format) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return {r.right - r.left, r.bottom - r.top};
}

// The system icon `name` at `size` pixels, for DestroyIcon: scaled down from a larger image of
// it where the system can (comctl32's LoadIconWithScaleDown), else as the system stretches it.
HICON LoadSystemIcon(const wchar_t* name, int size) {
  using ScaleDownFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  HMODULE comctl32 = GetModuleHandleW(L"comctl32.dll");
  const auto scale_down = comctl32 ? reinterpret_cast<ScaleDownFn>(reinterpret_cast<void*>(
                                         GetProcAddress(comctl32, "LoadIconWithScaleDown")))
                                   : nullptr;
  HICON icon = nullptr;
  if (scale_down && SUCCEEDED(scale_down(nullptr, name, size, size, &icon)) && icon) return icon;
  return static_cast<HICON>(LoadImageW(nullptr, name, IMAGE_ICON, size, size, 0));
}

// Where the box's children go at `dpi`, in the manner of the system's message box: the icon at
// the top left, the text beside it, the buttons centred below; all from 96-DPI figures.
struct QuestionLayout {
  RECT icon, text, yes, no;
  SIZE client;
};

QuestionLayout ComputeLayout(HWND dlg, HFONT font, const std::wstring& message, UINT dpi) {
  using win32::Scaled;
  const int margin = Scaled(12, dpi), icon_gap = Scaled(12, dpi), button_gap = Scaled(8, dpi),
            row_gap = Scaled(16, dpi), button_height = Scaled(23, dpi);
  const int icon = win32::SystemMetricForDpi(SM_CXICON, dpi);
  const SIZE text = TextExtent(dlg, font, message, DT_NOPREFIX | DT_EXPANDTABS);
  int button_width = Scaled(75, dpi);
  for (int id : {IDYES, IDNO}) {
    wchar_t caption[64];
    GetDlgItemTextW(dlg, id, caption, 64);
    button_width = std::max<int>(
        button_width, TextExtent(dlg, font, caption, DT_SINGLELINE).cx + Scaled(16, dpi));
  }
  const int row_height = std::max<int>(icon, text.cy);
  const int text_left = margin + icon + icon_gap;
  const int buttons_width = 2 * button_width + button_gap;
  QuestionLayout l{};
  l.client.cx = std::max<int>(text_left + text.cx + margin, buttons_width + 2 * margin);
  const int buttons_top = margin + row_height + row_gap;
  l.client.cy = buttons_top + button_height + margin;
  const int icon_top = margin + (row_height - icon) / 2;
  l.icon = {margin, icon_top, margin + icon, icon_top + icon};
  const int text_top = margin + (row_height - text.cy) / 2;
  l.text = {text_left, text_top, text_left + text.cx, text_top + text.cy};
  const int buttons_left = (l.client.cx - buttons_width) / 2;
  l.yes = {buttons_left, buttons_top, buttons_left + button_width, buttons_top + button_height};
  l.no = l.yes;
  OffsetRect(&l.no, button_width + button_gap, 0);
  return l;
}

SIZE OuterSize(HWND dlg, SIZE client, UINT dpi) {
  RECT outer{0, 0, client.cx, client.cy};
  win32::AdjustWindowRectForDpi(&outer, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)),
                                static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)), dpi);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

// Lays the box out in pixels at `dpi` with the font and the icon made for it; then centres it on
// the screen, or puts it at `suggested` (WM_DPICHANGED's rectangle).
void LayOut(HWND dlg, QuestionState& state, UINT dpi, const RECT* suggested) {
  HFONT old_font = state.font;
  HICON old_icon = state.icon_image;
  state.font = win32::CreateJapaneseFont(kFace, win32::Scaled(kFontHeight, dpi));
  const int icon_size = win32::SystemMetricForDpi(SM_CXICON, dpi);
  state.icon_image = LoadSystemIcon(state.icon, icon_size);
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  SendDlgItemMessageW(dlg, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(state.icon_image), 0);
  if (old_font) DeleteObject(old_font);
  if (old_icon) DestroyIcon(old_icon);

  const QuestionLayout l = ComputeLayout(dlg, state.font, state.text, dpi);
  const std::pair<int, const RECT*> places[] = {
      {kIconId, &l.icon}, {kTextId, &l.text}, {IDYES, &l.yes}, {IDNO, &l.no}};
  for (const auto& [id, r] : places)
    MoveWindow(GetDlgItem(dlg, id), r->left, r->top, r->right - r->left, r->bottom - r->top, FALSE);
  if (suggested) {
    SetWindowPos(dlg, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    const SIZE outer = OuterSize(dlg, l.client, dpi);
    SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(dlg, nullptr, TRUE);
}

void Finish(HWND dlg, QuestionState& state, INT_PTR result) {
  // Enabled before the box goes, so that the activation can return to them.
  for (HWND h : state.disabled) EnableWindow(h, TRUE);
  state.disabled.clear();
  EndDialog(dlg, result);
}

INT_PTR CALLBACK QuestionProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<QuestionState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<QuestionState*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      win32::TakeOverDialogScaling(dlg);
      SetDlgItemTextW(dlg, kTextId, state->text.c_str());
      LayOut(dlg, *state, win32::WindowDpi(dlg), nullptr);
      SendMessageW(dlg, DM_SETDEFID, IDYES, 0);
      SetFocus(GetDlgItem(dlg, IDYES));
      return FALSE;  // the focus is set
    }
    case WM_GETDPISCALEDSIZE: {  // the size to suggest with WM_DPICHANGED
      if (!state) return FALSE;
      const UINT dpi = static_cast<UINT>(wp);
      HFONT font = win32::CreateJapaneseFont(kFace, win32::Scaled(kFontHeight, dpi));
      *reinterpret_cast<SIZE*>(lp) =
          OuterSize(dlg, ComputeLayout(dlg, font, state->text, dpi).client, dpi);
      DeleteObject(font);
      SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_DPICHANGED:
      if (!state) return FALSE;
      LayOut(dlg, *state, win32::DpiOfDpiChanged(wp), reinterpret_cast<const RECT*>(lp));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDYES:
          Finish(dlg, *state, IDYES);
          return TRUE;
        case IDNO:
        case IDCANCEL:  // Esc and the close box
          Finish(dlg, *state, IDNO);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

ModalResult AskYesNo(const std::wstring& text, const std::wstring& title, MsgDlgType type) {
  using namespace win32;  // the control class atoms
  DialogTemplate t(title, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 9,
                   L"ＭＳ Ｐゴシック");
  t.Add(kIconId, kStaticAtom, L"", SS_ICON, 0, 0, 0, 0);
  t.Add(kTextId, kStaticAtom, L"", SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0);
  t.Add(IDYES, kButtonAtom, L"はい(&Y)", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, 0, 0, 0);
  t.Add(IDNO, kButtonAtom, L"いいえ(&N)", WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0);

  QuestionState state;
  state.text = text;
  state.icon = SystemIconOf(type);
  // Task-modal, like the other message boxes: the program's other windows take no input. The
  // active one owns the box (the dialog machinery disables it); the rest are disabled here.
  HWND owner = GetActiveWindow();
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow,
                    reinterpret_cast<LPARAM>(&state.disabled));
  std::erase(state.disabled, owner);
  for (HWND h : state.disabled) EnableWindow(h, FALSE);
  const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), owner, QuestionProc,
                                            reinterpret_cast<LPARAM>(&state));
  for (HWND h : state.disabled) EnableWindow(h, TRUE);  // when the box could not be made
  if (state.font) DeleteObject(state.font);
  if (state.icon_image) DestroyIcon(state.icon_image);
  return r == IDYES ? ModalResult::Yes : ModalResult::No;
}

}  // namespace

ModalResult MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons,
                       int /*help_context*/) {
  const std::wstring wtext = Utf8ToUtf16(text);
  const std::wstring wtitle = Utf8ToUtf16(MessageDlgTitle(type));
  if (ButtonsOf(buttons) == MB_YESNO) return AskYesNo(wtext, wtitle, type);
  // No owner: the box is centred on the screen; task-modal: the program's windows take no input.
  return ResultOf(
      win32::SystemMessageBox(wtext, wtitle, IconOf(type) | ButtonsOf(buttons) | MB_TASKMODAL));
}

char PathDelimiter() { return '\\'; }

}  // namespace plat
