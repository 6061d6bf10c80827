// Message boxes: MessageBoxW, task-modal, with the type's icon and title.

#include "platform/dialogs.h"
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

// The MessageBoxW button set closest to `buttons`.
UINT ButtonsOf(unsigned buttons) {
  const bool yes = buttons & mbYes, no = buttons & mbNo, ok = buttons & mbOK,
             cancel = buttons & mbCancel;
  if (yes && no) return cancel ? MB_YESNOCANCEL : MB_YESNO;
  if (ok && cancel) return MB_OKCANCEL;
  return MB_OK;
}

ModalResult ResultOf(int id) {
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

}  // namespace

ModalResult MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons,
                       int /*help_context*/) {
  const std::wstring wtext = Utf8ToUtf16(text);
  const std::wstring wtitle = Utf8ToUtf16(MessageDlgTitle(type));
  // No owner: the box is centred on the screen; task-modal: the program's windows take no input.
  return ResultOf(MessageBoxW(nullptr, wtext.c_str(), wtitle.c_str(),
                              IconOf(type) | ButtonsOf(buttons) | MB_TASKMODAL));
}

char PathDelimiter() { return '\\'; }

}  // namespace plat
