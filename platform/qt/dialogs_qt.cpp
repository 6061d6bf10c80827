// Message boxes on Qt: QMessageBox with the windowing library's Japanese titles and button texts.

#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "platform/dialogs.h"
#include "platform/qt/centred_message_box.h"

namespace plat {

namespace {

// One row per button a caller can ask for: MessageDlg tests flag against its mask, adds a button
// with this text and role, and returns result when that button is clicked.
struct ButtonSpec {
  MsgDlgButton flag;
  const char* text;
  QMessageBox::ButtonRole role;
  ModalResult result;
};

// In the order the buttons appear; the first one present is the default button.
constexpr ButtonSpec kButtons[] = {
    {mbYes, "はい(&Y)", QMessageBox::YesRole, ModalResult::Yes},
    {mbNo, "いいえ(&N)", QMessageBox::NoRole, ModalResult::No},
    {mbOK, "OK", QMessageBox::AcceptRole, ModalResult::OK},
    {mbCancel, "キャンセル", QMessageBox::RejectRole, ModalResult::Cancel},
};

QMessageBox::Icon IconOf(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::Warning:
      return QMessageBox::Warning;
    case MsgDlgType::Error:
      return QMessageBox::Critical;
    case MsgDlgType::Information:
      return QMessageBox::Information;
    case MsgDlgType::Confirmation:
      return QMessageBox::Question;
  }
  // Reached only by a value outside the four enumerators; the box then shows no icon.
  return QMessageBox::NoIcon;
}

}  // namespace

// Runs the box modally and maps the clicked button back to its ModalResult through the pairs
// collected while adding buttons.
ModalResult MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons,
                       int /*help_context*/) {
  // An empty mask would match no row of kButtons; as mbOK it gives one OK button, which Esc then
  // also presses.
  if (buttons == 0) buttons = mbOK;
  qt::CentredMessageBox box;
  box.setIcon(IconOf(type));
  box.setWindowTitle(QString::fromUtf8(MessageDlgTitle(type)));
  box.setText(QString::fromStdString(text));
  box.setWindowModality(Qt::ApplicationModal);

  QPushButton* first = nullptr;
  QPushButton* escape = nullptr;
  ModalResult escape_result = ModalResult::None;
  std::vector<std::pair<QAbstractButton*, ModalResult>> results;
  for (const ButtonSpec& entry : kButtons) {
    if (!(buttons & entry.flag)) continue;
    QPushButton* button = box.addButton(QString::fromUtf8(entry.text), entry.role);
    // exec() returns an opaque value for buttons added with custom text, so the pointer is kept to
    // identify the click afterwards.
    results.emplace_back(button, entry.result);
    if (!first) first = button;
  }
  // Esc and the close box: Cancel, else No, else OK when it is the only button.
  for (auto [flag, result] :
       {std::pair{mbCancel, ModalResult::Cancel}, std::pair{mbNo, ModalResult::No}}) {
    // The first match wins: mbYes | mbNo | mbCancel takes Cancel and skips No, while mbYes | mbNo
    // takes No.
    if (escape || !(buttons & flag)) continue;
    for (auto& [button, r] : results) {
      if (r == result) escape = static_cast<QPushButton*>(button);
    }
    escape_result = result;
  }
  if (!escape && results.size() == 1 && results.front().second == ModalResult::OK) {
    escape = static_cast<QPushButton*>(results.front().first);
    escape_result = ModalResult::OK;
  }
  box.setDefaultButton(first);
  // With mbYes | mbOK, for example, none was chosen above, and the choice is left to Qt.
  if (escape) box.setEscapeButton(escape);

  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (auto& [button, result] : results) {
    if (button == clicked) return result;
  }
  // No recorded button was clicked: the answer is the escape button's, or None if none was chosen.
  return escape_result;
}

char PathDelimiter() { return '/'; }

}  // namespace plat
