// Message boxes: MessageBoxW, task-modal, with the type's icon and title; a Yes/No question is a
// small dialog of ours instead. The system's Yes/No box greys its close box and ignores Esc,
// while a Yes/No question here answers No to both; and its buttons read はい(&Y) and いいえ(&N)
// whatever language the system speaks.

#include <algorithm>
#include <vector>

#include "platform/dialogs.h"
#include "platform/win32/dialog_template.h"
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

struct QuestionState {
  std::wstring text;
  const wchar_t* icon = nullptr;
  HFONT font = nullptr;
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

// Lays the box out in pixels, in the manner of the system's message box: the icon at the top
// left, the text beside it, the buttons centred below; then centres it on the screen.
void LayOut(HWND dlg, const QuestionState& state) {
  constexpr int kMargin = 12, kIconGap = 12, kButtonGap = 8, kRowGap = 16;
  constexpr int kMinButtonWidth = 75, kButtonHeight = 23;
  const int icon = GetSystemMetrics(SM_CXICON);
  const SIZE text = TextExtent(dlg, state.font, state.text, DT_NOPREFIX | DT_EXPANDTABS);
  int button_width = kMinButtonWidth;
  for (int id : {IDYES, IDNO}) {
    wchar_t caption[64];
    GetDlgItemTextW(dlg, id, caption, 64);
    button_width =
        std::max<int>(button_width, TextExtent(dlg, state.font, caption, DT_SINGLELINE).cx + 16);
  }
  const int row_height = std::max<int>(icon, text.cy);
  const int text_left = kMargin + icon + kIconGap;
  const int buttons_width = 2 * button_width + kButtonGap;
  const int client_width =
      std::max<int>(text_left + text.cx + kMargin, buttons_width + 2 * kMargin);
  const int buttons_top = kMargin + row_height + kRowGap;
  const int client_height = buttons_top + kButtonHeight + kMargin;

  MoveWindow(GetDlgItem(dlg, kIconId), kMargin, kMargin + (row_height - icon) / 2, icon, icon,
             FALSE);
  MoveWindow(GetDlgItem(dlg, kTextId), text_left, kMargin + (row_height - text.cy) / 2, text.cx,
             text.cy, FALSE);
  const int buttons_left = (client_width - buttons_width) / 2;
  MoveWindow(GetDlgItem(dlg, IDYES), buttons_left, buttons_top, button_width, kButtonHeight, FALSE);
  MoveWindow(GetDlgItem(dlg, IDNO), buttons_left + button_width + kButtonGap, buttons_top,
             button_width, kButtonHeight, FALSE);

  RECT outer{0, 0, client_width, client_height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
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
      for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
      SetDlgItemTextW(dlg, kTextId, state->text.c_str());
      SendDlgItemMessageW(dlg, kIconId, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, state->icon)), 0);
      LayOut(dlg, *state);
      SendMessageW(dlg, DM_SETDEFID, IDYES, 0);
      SetFocus(GetDlgItem(dlg, IDYES));
      return FALSE;  // the focus is set
    }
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
  state.font = CreateJapaneseFont("ＭＳ Ｐゴシック", -12);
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
  DeleteObject(state.font);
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
