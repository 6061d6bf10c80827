#include "mainflow/unit1.h"

#include <optional>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "install/install_folder_record.h"
#include "install/payload_table.h"
#include "install/unit3.h"
#include "mainflow/banner.h"
#include "mainflow/progress_banner.h"
#include "payload/extract.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/resources.h"
#include "platform/threads.h"
#include "resources/window_layouts.h"

namespace updater {

TForm1* Form1 = nullptr;
std::string GameDir;

namespace {

// Finishes an update of the install folder that a crash or a power cut interrupted, or clears
// away what it left behind. Silent when there is nothing to do or it succeeds; fails with the
// file message when the folder cannot be brought to one version, and then no update may run.
void RecoverInterruptedUpdate() {
  if (GameDir.empty()) return;
  std::vector<std::string> targets;
  for (const install::PayloadEntry& entry : install::kPayloadTable) {
    targets.emplace_back(entry.target_name);
  }
  plat::RecoverStagedFiles(GameDir, targets);
}

// The same at a start, where nothing is reported: the window comes up whatever the folder
// holds, and an update that cannot start says why when the user asks for one (ExtractPayload
// recovers again first, and fails there with the same message, before anything is staged).
void RecoverAtStart() {
  try {
    RecoverInterruptedUpdate();
  } catch (const AppError&) {
    // Left for the update button to report.
  }
}

}  // namespace

TForm1::TForm1() : plat::Form(Form1Layout()) {
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  FindButton("Button1").OnClick = [this] { Button1Click(); };
  FindButton("Button3").OnClick = [this] { Button3Click(); };
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  // Signed division rounds toward zero, also when the window is larger than the screen.
  SetLeft((plat::ScreenWidth() - Width()) / 2);
  SetTop((plat::ScreenHeight() - Height()) / 2);
  GameDir = install::ReadInstallFolder();
  RecoverAtStart();
}

void TForm1::FormShow() {
  DrawBanner();
  if (!GameDir.empty()) return;
  install::Form3->ShowModal();
  // The dialog reports nothing back; the record is what it leaves behind. If this read fails the
  // failure leaves here, GameDir stays empty and Button1Click refuses to run.
  GameDir = install::ReadInstallFolder();
  if (GameDir.empty()) {
    Close();
    return;
  }
  RecoverAtStart();
}

void TForm1::DrawBanner() {
  plat::Image& image = FindImage("Image1");
  plat::Canvas& canvas = image.GetCanvas();
  const int width = image.Width();
  const int height = image.Height();
  for (int row = 0; row < height; ++row) {
    canvas.SetBrushColor(plat::Rgb{0, 0, banner::GradientBlue(row, height)});
    canvas.FillRect(0, row, width, row + 1);
  }
  canvas.SetBrushStyle(plat::BrushStyle::Clear);
  canvas.SetFontHeight(banner::kFontHeight);
  canvas.SetFontColor(plat::Rgb{255, 255, 255});
  for (const banner::Line& line : banner::Lines()) {
    canvas.TextOut(banner::kTextLeft, line.top, line.text);
  }
}

void TForm1::Button1Click() {
  // Refused before the buttons are disabled, so the exit button still works afterwards.
  if (GameDir.empty()) throw AppError(ErrorKind::kNoInstallFolder, msg::kNoInstallFolder);

  FindButton("Button1").SetEnabled(false);
  FindButton("Button3").SetEnabled(false);
  plat::Application& app = plat::Application::Get();
  // Let the greyed buttons repaint before the long work starts.
  app.ProcessMessages();

  // The payloads are decoded and committed on other threads while this one keeps the window
  // alive (repainted, movable, not closable); a failure comes back here and leaves through the
  // default handler.
  plat::Progress progress;
  std::optional<plat::CommitCleanup> cleanup;
  // Both targets new and on the disk: the old files' backups and the commit record are removed
  // behind the completion message. The thread for that is started by the worker, not here: a
  // thread's start can hold this thread up just as the message is about to show.
  std::optional<plat::BackgroundJob> tidy;
  // The banner's lower edge shows how far it has come, or that it waits for another run; a
  // failed run takes that away again, leaving the banner as it was painted.
  banner::ProgressBanner shown(FindImage("Image1"));
  try {
    app.RunBusy(
        [this, &progress, &cleanup, &tidy] {
          cleanup.emplace(ExtractPayload(&progress));
          tidy.emplace([&cleanup] { cleanup->Run(); });
        },
        msg::kUpdateRunning, &progress, [&shown, &progress] { shown.Show(progress); });
  } catch (...) {
    DrawBanner();
    FindImage("Image1").SetCaption("");
    throw;
  }

  plat::MessageDlg(msg::kUpdateComplete, plat::MsgDlgType::Information, plat::mbOK, 0);
  // The program does not end before the clean-up is done (a crash meanwhile is finished by the
  // next start's recovery).
  if (tidy) app.WaitBusy(*tidy, msg::kUpdateRunning);
  Close();
}

void TForm1::Button3Click() { Close(); }

plat::CommitCleanup TForm1::ExtractPayload(plat::Progress* progress) {
  // Before anything is staged: what an interrupted run left must not be mixed with this one.
  RecoverInterruptedUpdate();
  // Staged files that are not committed are discarded with `update`, however this is left.
  payload::StagedUpdate update(plat::FindRawResource);

  // Every payload of the table, decoded at once where more than one processor is free; what
  // fails is reported as if they had been extracted one after another, in the table's order.
  std::vector<payload::StagedUpdate::Request> requests;
  for (const install::PayloadEntry& entry : install::kPayloadTable) {
    requests.push_back({entry.resource_name, install::TargetPath(GameDir, entry.target_name)});
  }
  update.StageAll(requests, 0, progress);
  return update.Commit();
}

}  // namespace updater
