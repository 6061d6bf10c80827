#pragma once
// Unit1: the main window. It learns the install folder (from the record, or through the install
// folder dialog), paints the banner, and runs the update when its update button is pressed.

#include <string>

#include "platform/files.h"
#include "platform/forms.h"
#include "platform/threads.h"

namespace updater {

class TForm1 : public plat::Form {
 public:
  TForm1();
  ~TForm1() override;

  // Centres the window by its outer size and reads the install folder record into GameDir.
  void FormCreate();
  // Paints the banner; with no install folder known, shows the install folder dialog, reads the
  // record again and closes the window (ending the program) if it is still empty.
  void FormShow();
  // Paints the gradient and the six banner lines into Image1.
  void DrawBanner();
  // The update run. Refuses (kNoInstallFolder) while GameDir is empty, with both buttons left
  // enabled. Otherwise disables both buttons for good, lets pending messages run once, installs
  // the payloads (ExtractPayload) on other threads while the window stays alive and cannot be
  // closed, shows the completion message as soon as the targets are safe, waits for the clean-up
  // behind it and closes the window. A failure propagates and leaves the window open with both
  // buttons disabled and every target as it was.
  void Button1Click();
  // Closes the window, ending the program; touches nothing.
  void Button3Click();
  // Installs every payload of the table into the install folder, all or nothing: first
  // finishes or clears what an interrupted run left, then stages every payload (at once, on two
  // threads when two processors are free; a failure is the one the table's order meets first)
  // and only then replaces the targets. On failure every target is as it was and no staged file
  // remains. `progress` (when given) counts the decoded bytes against their total. Returns once
  // the targets are new and durable; the returned clean-up removes what the commit kept aside.
  // Runs on any thread: it touches no window.
  plat::CommitCleanup ExtractPayload(plat::Progress* progress = nullptr);
};

// The main window, created first at start-up and owned by the application object.
extern TForm1* Form1;

// The install folder, ending with the path separator; "" while no folder is known.
extern std::string GameDir;

}  // namespace updater
