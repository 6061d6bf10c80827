#pragma once
// Message boxes and the directory chooser. All are modal: they run a nested message loop and
// the program's other windows take no input while they are open.

#include <string>

namespace plat {

enum class MsgDlgType { Warning, Error, Information, Confirmation };

// Button sets, combined with |.
enum MsgDlgButton : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

enum class ModalResult { None, OK, Cancel, Yes, No };

// A message box centred on the screen with the type's icon and title ("情報" for Information,
// "確認" for Confirmation, "エラー" for Error, "警告" for Warning), the UTF-8 text and the
// buttons asked for. Returns the button pressed; Esc and the close box give Cancel, or No, or
// OK when that is the only button.
ModalResult MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons,
                       int help_context);

// The title of a message box of `type` (UTF-8), as listed above.
const char* MessageDlgTitle(MsgDlgType type);

// Options of SelectDirectory.
enum SelectDirOpt : unsigned { sdAllowCreate = 1, sdPerformCreate = 2, sdPrompt = 4 };

// The directory chooser. Opens on `directory`, or on the working directory when it is empty;
// browsing changes the process's working directory. The user may pick a folder or type a path.
// With sdPrompt, accepting a path that is not an existing folder first asks
// msg::kDirectoryMissingCreate (はい/いいえ); with sdPerformCreate the folder is then created with
// its parents (a folder that cannot be created is left uncreated, silently; an empty path or a
// relative one whose first folder is missing fails with msg::kCannotCreateDirectory).
// Returns true with `directory` set to the path box's text exactly when the user accepts,
// false when the user cancels. `help_context` != 0 shows a Help button that does nothing.
bool SelectDirectory(std::string& directory, unsigned options, int help_context);

// The separator the install folder path ends with: '\\' on Windows, '/' elsewhere.
char PathDelimiter();

}  // namespace plat
