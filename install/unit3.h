#pragma once
// Unit3: the install folder dialog. Shown modally by the main window when no install folder is
// recorded; it records a folder only if the game's main data archive is in it.

#include "platform/forms.h"

namespace install {

class TForm3 : public plat::Form {
 public:
  TForm3();

  // Centres the dialog on the screen by its outer size.
  void FormShow();
  // Asks for a folder; records it (with a trailing separator) and closes the dialog when the
  // marker file is in it. A cancelled choice or a folder without the marker leaves the dialog
  // open without a word. A failing record write propagates, leaving the dialog open.
  void Button2Click();
  // Closes the dialog without recording anything.
  void Button3Click();
};

// The dialog, created hidden at start-up and owned by the application object.
extern TForm3* Form3;

}  // namespace install
