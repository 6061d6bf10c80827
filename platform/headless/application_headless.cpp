// The application object of the headless backend: forms, the scripted message loop, the error
// display.

#include <chrono>
#include <thread>

#include "platform/application.h"
#include "platform/headless/headless_state.h"

namespace headless::detail {

namespace {

// Plays queued user actions against the forms in place of a real message loop. Run shows the main
// form and hands it to PlayScriptUntilClosed, which passes the shared state's script to Perform
// one action at a time until the form asks to close. A modal form runs the same loop nested inside
// the click that opened it, taking from the same queue. WaitWhileBusy feeds Perform from a
// separate queue while a background job runs. What happens is recorded through Log for tests to
// read.
plat::Form* FindForm(const std::string& name) {
  for (const auto& form : plat::Application::Get().Forms()) {
    if (form->Name() == name) return form.get();
  }
  return nullptr;
}

// A form takes user input when it is visible and no modal form stands above it.
bool TakesInput(plat::Form& form) { return form.Visible() && form.impl().input_blocks == 0; }

}  // namespace

void Perform(Action& action) {
  switch (action.kind) {
    case Action::Kind::Click: {
      plat::Form* form = FindForm(action.form);
      if (!form) {
        Log(EventKind::ScriptMismatch, "", DescribeAction(action) + ": no such form");
        return;
      }
      const std::string subject = action.form + "." + action.control;
      // Checked here because Control::Click looks only at the control's own enabled flag, not at
      // whether its form is visible or blocked by a modal one.
      if (!TakesInput(*form)) {
        Log(EventKind::ClickIgnored, subject, "form takes no input");
        return;
      }
      form->FindControl(action.control).Click();
      return;
    }
    case Action::Kind::CloseBox: {
      plat::Form* form = FindForm(action.form);
      if (!form) {
        Log(EventKind::ScriptMismatch, "", DescribeAction(action) + ": no such form");
        return;
      }
      if (!TakesInput(*form)) {
        Log(EventKind::ClickIgnored, action.form, "close box: form takes no input");
        return;
      }
      // Busy holds back the close box only; a click during a busy run still reaches its control,
      // whose enabled flag decides.
      if (plat::Application::Get().Busy()) {
        Log(EventKind::ClickIgnored, action.form, "close box: busy");
        return;
      }
      Log(EventKind::CloseBox, action.form);
      form->Close();
      return;
    }
    case Action::Kind::Call:
      action.call();
      return;
    // Answers and directory choices are taken by the dialogs through TakeAction. One that arrives
    // here found no dialog; the caller has already removed it from the queue, so it is logged and
    // dropped.
    default:
      Log(EventKind::ScriptMismatch, "", DescribeAction(action) + ": no dialog is open");
      return;
  }
}

void PlayScriptUntilClosed(plat::Form& form) {
  auto& script = GetState().script;
  // Tested before each action, so actions that follow a close stay queued for the enclosing form's
  // loop.
  while (!form.impl().close_requested) {
    // An empty script closes the form rather than waiting forever. With a modal form over the main
    // one, the modal loop ends first, then the main loop finds the same empty script and ends too.
    if (script.empty()) {
      Log(EventKind::ScriptEnded, form.Name());
      form.Close();
      break;
    }
    // Removed before it is performed: the action may open a dialog or modal form that reads the
    // front of this same queue.
    Action action = std::move(script.front());
    script.pop_front();
    Perform(action);
  }
}

}  // namespace headless::detail

namespace plat {

using headless::EventKind;
using headless::detail::Log;

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

void Application::Initialize() {
  impl_->initialized = true;
  Log(EventKind::Initialized);
}

void Application::FormAdopted(Form& form) { Log(EventKind::FormCreated, form.Name()); }

void Application::Run() {
  Form* main = main_form_;
  if (!main) return;
  Log(EventKind::FormShowing, main->Name());
  if (main->OnShow) RunHandler(main->OnShow);
  // OnShow may close the form; it then never becomes visible, and neither FormVisible nor
  // FormHidden is logged.
  if (main->impl().close_requested) return;
  main->impl().visible = true;
  headless::Event& shown = Log(EventKind::FormVisible, main->Name());
  shown.left = main->Left();
  shown.top = main->Top();
  shown.width = main->Width();
  shown.height = main->Height();
  headless::detail::PlayScriptUntilClosed(*main);
  main->impl().visible = false;
  Log(EventKind::FormHidden, main->Name());
}

void Application::ProcessMessages() {
  Log(EventKind::ProcessMessages).states = headless::detail::EnabledStates();
}

void Application::WaitWhileBusy(const BackgroundJob& job, const std::string& reason,
                                const Progress* progress,
                                const std::function<void()>& show_progress) {
  Log(EventKind::BusyStarted, "", reason);
  auto& busy_script = headless::detail::GetState().busy_script;
  // Drained without asking whether the job is done, so the busy actions are played even when the
  // job finishes at once.
  while (!busy_script.empty()) {
    headless::Action action = std::move(busy_script.front());
    busy_script.pop_front();
    headless::detail::Perform(action);
    if (show_progress) show_progress();
  }
  while (!job.Done()) {
    if (show_progress) show_progress();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string shown;
  // Read after the job is done: 3 of 10 gives "3/10"; without a progress object the text stays
  // empty.
  if (progress) shown = std::to_string(progress->done) + "/" + std::to_string(progress->total);
  Log(EventKind::BusyEnded, "", shown);
}

void Application::ShowProgressFailed() { Log(EventKind::ProgressFailed); }

void Application::ShowException(const std::exception& e) {
  headless::Event& event = Log(EventKind::ErrorShown, "", ErrorDisplayText(e.what()));
  event.title = Title();
  event.icon = "stop";
  event.type = MsgDlgType::Error;
  event.buttons = mbOK;
  event.result = ModalResult::OK;
}

std::string Application::Title() const {
  return TitleFromExecutablePath(headless::detail::GetState().executable_path);
}

void Application::Shutdown() {
  // A second call, or one before anything was initialized or created, does nothing and logs no
  // Shutdown event.
  if (forms_.empty() && !impl_->initialized) return;
  DestroyForms();  // in creation order; the main form goes first
  impl_->initialized = false;
  Log(EventKind::Shutdown);
}

}  // namespace plat
