#pragma once
// The application object: owns the forms, runs the message loop, shows failures.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"
#include "platform/threads.h"

namespace plat {

class Application {
 public:
  // The one application object of the process.
  static Application& Get();

  // Prepares the windowing system. Nothing becomes visible.
  void Initialize();

  // Creates a form of class T, stores it in `ref` and runs its OnCreate (a failure there is
  // shown through ShowException and creation goes on). The first form created is the main
  // form. The application owns the form until it shuts down. The form stays hidden.
  template <class T>
  void CreateForm(T*& ref) {
    T* form = new T();
    ref = form;
    Adopt(std::unique_ptr<Form>(form));
  }

  // Shows the main form (running its OnShow first; a failure there is shown and the form is
  // shown all the same) in the show state the program was started with, then runs the message
  // loop until the main form closes. Returns at once if the main form was closed during its
  // OnShow.
  void Run();

  // Runs the window messages that are pending (repaints among them) and returns.
  void ProcessMessages();

  // Runs `work` on a thread of its own while this thread keeps handling window messages, and
  // returns when `work` has returned, rethrowing what it threw. Meanwhile the windows repaint and
  // can be moved, and nothing closes the main form: its close box, Alt+F4 and close requests from
  // outside are ignored, and on Windows the end of the session is held off with `reason` shown
  // as what the program is busy with. `progress`, when given, is shown where the platform shows
  // a program's progress (the taskbar button on Windows; on Linux a busy cursor over the windows
  // says only that it is busy); when `work` fails, the progress is shown as failed.
  // `show_progress`, when given, runs on this thread while `work` runs, at least every 50 ms
  // and once more after it has returned: where the program shows the progress in its own
  // windows (it should do little when nothing has changed).
  void RunBusy(const std::function<void()>& work, const std::string& reason,
               const Progress* progress = nullptr, const std::function<void()>& show_progress = {});

  // Waits, as RunBusy does, until `job` is done: the windows are handled meanwhile and nothing
  // closes the main form or ends the session.
  void WaitBusy(const BackgroundJob& job, const std::string& reason);

  // True while RunBusy or WaitBusy runs: user requests to close a form are to be ignored.
  bool Busy() const { return busy_; }

  // The default error display: a modal system message box with the stop icon, one OK button,
  // titled with Title(), whose text is ErrorDisplayText(e.what()). The program's other windows
  // take no input while it is open.
  void ShowException(const std::exception& e);

  // The application title: the executable's file name as TitleFromExecutablePath makes it.
  std::string Title() const;

  Form* MainForm() const;
  const std::vector<std::unique_ptr<Form>>& Forms() const;

  // Destroys every form (in creation order) and returns the windowing system to its start state.
  void Shutdown();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  Application();
  ~Application();
  // Takes a new form: it becomes the main form if it is the first, the backend learns of it
  // (FormAdopted), then its OnCreate runs.
  void Adopt(std::unique_ptr<Form> form);
  void FormAdopted(Form& form);  // the backend's part of Adopt
  // Destroys every form, in creation order, for Shutdown.
  void DestroyForms();
  // The backend's part of RunBusy: handles window messages until `job` is done, holding off
  // the end of the session (`reason`) and showing `progress` as it grows (when given).
  // `show_progress` (when set) is called as RunBusy says.
  void WaitWhileBusy(const BackgroundJob& job, const std::string& reason, const Progress* progress,
                     const std::function<void()>& show_progress);
  // The backend's part of a failed RunBusy: the progress shown as failed, if it is shown at all.
  void ShowProgressFailed();
  bool busy_ = false;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Form>> forms_;  // in creation order
  Form* main_form_ = nullptr;                 // the first form created
};

// Runs `handler` the way the windowing library's default handler runs an event handler: an
// exception that escapes it is shown through Application::ShowException and goes no further.
template <class F>
void RunHandler(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Application::Get().ShowException(e);
  }
}

// The text of the default error display: the message, followed by "." when its last byte
// sorts after "." (every Japanese message does).
std::string ErrorDisplayText(const std::string& message);

// The title derived from an executable's path: the file name without its folder, cut at its
// first ".", every character after the first in lower case ("C:\\x\\UPDATER.EXE" -> "Updater").
std::string TitleFromExecutablePath(const std::string& path);

}  // namespace plat
