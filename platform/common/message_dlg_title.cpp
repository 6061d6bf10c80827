// The titles of the message boxes, the same on every backend.

#include "platform/dialogs.h"

namespace plat {

const char* MessageDlgTitle(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::Warning:
      return "警告";
    case MsgDlgType::Error:
      return "エラー";
    case MsgDlgType::Information:
      return "情報";
    case MsgDlgType::Confirmation:
      return "確認";
  }
  return "";
}

}  // namespace plat
