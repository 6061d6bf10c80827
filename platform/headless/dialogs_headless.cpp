// Message boxes and the directory chooser of the headless backend, answered from the script.

#include <filesystem>
#include <system_error>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/dialogs.h"
#include "platform/headless/headless_state.h"

namespace plat {

using headless::Action;
using headless::EventKind;
using headless::detail::Log;
using headless::detail::TakeAction;

namespace {

// Answers message boxes and the directory chooser from the front of the script. Both ask
// TakeAction for the kinds they accept; an action of another kind stays queued and the dialog ends
// as if dismissed. MessageDlg turns an answer into a button the box offers, while SelectDirectory
// loops over typed and picked paths until one is accepted, the chooser is cancelled or creation is
// refused with an exception. LogMessageBox records the boxes of both, including the chooser's
// question about creating a folder.
const char* IconOf(MsgDlgType type) {
  switch (type) {
    case MsgDlgType::Warning:
      return "warning";
    case MsgDlgType::Error:
      return "stop";
    case MsgDlgType::Information:
      return "information";
    case MsgDlgType::Confirmation:
      return "question";
  }
  return "";
}

// What Esc or the close box give.
ModalResult DismissResult(unsigned buttons) {
  // The order matters: Yes, No and Cancel together give Cancel, Yes and No give No, and a box with
  // neither Cancel nor No gives OK.
  if (buttons & mbCancel) return ModalResult::Cancel;
  if (buttons & mbNo) return ModalResult::No;
  return ModalResult::OK;
}

// Tests the button's bit in the mask: a box with mbYes and mbNo offers Yes but not OK. None is
// never offered.
bool Offers(unsigned buttons, ModalResult result) {
  switch (result) {
    case ModalResult::OK:
      return buttons & mbOK;
    case ModalResult::Cancel:
      return buttons & mbCancel;
    case ModalResult::Yes:
      return buttons & mbYes;
    case ModalResult::No:
      return buttons & mbNo;
    case ModalResult::None:
      return false;
  }
  return false;
}

void LogMessageBox(const std::string& text, MsgDlgType type, unsigned buttons, ModalResult result) {
  headless::Event& event = Log(EventKind::MessageBox, "", text);
  event.title = MessageDlgTitle(type);
  event.icon = IconOf(type);
  event.type = type;
  event.buttons = buttons;
  event.result = result;
}

// Why a typed path may not be created: empty, or relative with a missing first folder of three
// or more characters (shorter first folders are left to the creation, which may fail silently).
bool Uncreatable(const std::string& typed) {
  // Has to come first: an empty path has no components, so begin() below would have nothing to
  // point at.
  if (typed.empty()) return true;
  const std::filesystem::path path(typed);
  if (path.is_absolute()) return false;
  const std::string first = path.begin()->string();
  std::error_code ec;
  // With no folder "new", "new/sub" is refused, while "ab/sub" passes because its first part has
  // only two characters.
  return first.size() >= 3 && !std::filesystem::is_directory(first, ec);
}

}  // namespace

ModalResult MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons,
                       int /*help_context*/) {
  ModalResult result = DismissResult(buttons);
  if (auto answer = TakeAction({Action::Kind::Answer})) {
    // An answer the box does not offer is used up and logged, and the dismiss result stands: OK
    // given to a Yes/No box returns No.
    if (Offers(buttons, answer->answer)) {
      result = answer->answer;
    } else {
      Log(EventKind::ScriptMismatch, "",
          headless::detail::DescribeAction(*answer) + ": the box has no such button");
    }
  }
  LogMessageBox(text, type, buttons, result);
  return result;
}

bool SelectDirectory(std::string& directory, unsigned options, int /*help_context*/) {
  auto& state = headless::detail::GetState();
  for (;;) {
    auto action = TakeAction(
        {Action::Kind::TypeDirectory, Action::Kind::PickDirectory, Action::Kind::CancelDirectory});
    if (!action) {
      // The front action is only reported, not removed, so the loop that plays the script performs
      // it after the chooser has been cancelled. An empty script cancels without a mismatch.
      if (!state.script.empty()) {
        Log(EventKind::ScriptMismatch, "",
            headless::detail::DescribeAction(state.script.front()) +
                ": the directory chooser is open");
      }
      Log(EventKind::DirectoryCancelled);
      return false;
    }
    std::error_code ec;
    switch (action->kind) {
      case Action::Kind::CancelDirectory:
        Log(EventKind::DirectoryCancelled);
        return false;
      case Action::Kind::PickDirectory: {
        // The error_code form makes a failed lookup count as "no such folder" instead of throwing;
        // the chooser then goes on to the next action.
        if (!std::filesystem::is_directory(action->path, ec)) {
          Log(EventKind::ScriptMismatch, "", "PickDirectory " + action->path + ": no such folder");
          continue;
        }
        // Browsing moves the working directory; Reset puts it back.
        if (!state.start_directory)
          state.start_directory = std::filesystem::current_path().string();
        std::filesystem::current_path(action->path);
        directory = action->path;
        Log(EventKind::DirectoryChosen, "", directory);
        return true;
      }
      default:
        break;
    }
    // A typed path.
    const std::string& typed = action->path;
    if (!typed.empty() && std::filesystem::is_directory(typed, ec)) {
      directory = typed;
      Log(EventKind::DirectoryChosen, "", directory);
      return true;
    }
    // Without sdAllowCreate a missing or empty typed path is not accepted, and the next scripted
    // action is the next try.
    if (!(options & sdAllowCreate)) continue;  // the chooser stays open
    if (options & sdPrompt) {
      // The action carries its own reply to the question; anything other than Yes counts as No.
      const ModalResult answer =
          action->answer == ModalResult::Yes ? ModalResult::Yes : ModalResult::No;
      LogMessageBox(msg::kDirectoryMissingCreate, MsgDlgType::Confirmation, mbYes | mbNo, answer);
      if (answer != ModalResult::Yes) continue;  // back to the chooser
    }
    // Without sdPerformCreate the missing path is returned as chosen and nothing is created.
    if (options & sdPerformCreate) {
      // Thrown before `directory` is assigned, so the caller's value is unchanged.
      if (Uncreatable(typed))
        throw updater::AppError(updater::ErrorKind::kDirectory, msg::kCannotCreateDirectory);
      // The result is true only if a folder was really made, so DirectoryCreated is not logged for
      // one that already exists or could not be made.
      if (std::filesystem::create_directories(typed, ec) && !ec) {
        Log(EventKind::DirectoryCreated, "", typed);
      }
    }
    directory = typed;
    Log(EventKind::DirectoryChosen, "", directory);
    return true;
  }
}

char PathDelimiter() { return '/'; }

}  // namespace plat
