#include "install/unit3.h"

#include <string>

#include "install/install_folder_record.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "resources/window_layouts.h"

namespace install {

TForm3* Form3 = nullptr;

namespace {
// Help context of the directory chooser; non-zero keeps its Help button visible.
constexpr int kSelectDirectoryHelpContext = 1000;
}  // namespace

TForm3::TForm3() : plat::Form(Form3Layout()) {
  OnShow = [this] { FormShow(); };
  FindButton("Button2").OnClick = [this] { Button2Click(); };
  FindButton("Button3").OnClick = [this] { Button3Click(); };
}

void TForm3::FormShow() {
  // Signed division rounds toward zero, also when the dialog is larger than the screen.
  SetLeft((plat::ScreenWidth() - Width()) / 2);
  SetTop((plat::ScreenHeight() - Height()) / 2);
}

void TForm3::Button2Click() {
  std::string dir;
  if (!plat::SelectDirectory(dir, plat::sdAllowCreate | plat::sdPerformCreate | plat::sdPrompt,
                             kSelectDirectoryHelpContext)) {
    return;
  }
  // The separator is appended unconditionally: a root or a typed path that already ends with
  // one gets a second one, which file names appended later still resolve through.
  const std::string candidate = dir + plat::PathDelimiter();
  if (!plat::FileExists(candidate + kInstallMarkerFile)) return;
  WriteInstallFolder(candidate);
  Close();
}

void TForm3::Button3Click() { Close(); }

}  // namespace install
