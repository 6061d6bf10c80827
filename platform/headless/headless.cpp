// The headless backend's state, event log, script and test controls.

#include <filesystem>
#include <mutex>
#include <sstream>

#include "platform/headless/headless_state.h"

namespace headless {
namespace detail {

// Keeps the backend's one process-wide State and the functions tests use on it. Before a run,
// tests fill it with scripted actions, resources, settings and faults; during the run the backend
// takes the actions and appends events through Log; afterwards tests search the log with Find and
// EventsOf or print it with DescribeLog. Since the State outlives a single test, Reset is what
// separates one from the next. It is built on the first call.
State& GetState() {
  static State state;
  return state;
}

Event& Log(EventKind kind, const std::string& subject, const std::string& text) {
  Event event;
  event.kind = kind;
  event.subject = subject;
  event.text = text;
  // A busy run's work logs from its own threads (resource lookups) while this one handles
  // user actions. The log is a deque, so the event returned stays where it is while others
  // are added; only the thread that logged it fills in the rest.
  static std::mutex mutex;
  // Guards only the append. Events and the functions built on it read without this lock, so read
  // the log when no other thread is adding to it.
  const std::lock_guard<std::mutex> lock(mutex);
  auto& events = GetState().events;
  events.push_back(std::move(event));
  return events.back();
}

// Looks at the front action only and never skips ahead, so the script's order holds. An empty
// script and a front action of another kind both give nullopt; a caller that must tell them apart
// checks the script itself.
std::optional<Action> TakeAction(std::initializer_list<Action::Kind> kinds) {
  auto& script = GetState().script;
  if (script.empty()) return std::nullopt;
  for (Action::Kind kind : kinds) {
    if (script.front().kind == kind) {
      Action action = std::move(script.front());
      script.pop_front();
      return action;
    }
  }
  return std::nullopt;
}

// A snapshot taken at the time of the call, with entries such as "Form1.Button1" and true.
// ProcessMessages stores it in its event, which lets a test see the controls as they stood then,
// even if they changed later.
std::vector<std::pair<std::string, bool>> EnabledStates() {
  std::vector<std::pair<std::string, bool>> states;
  for (const auto& form : plat::Application::Get().Forms()) {
    for (const auto& control : form->Controls()) {
      states.emplace_back(form->Name() + "." + control->Name(), control->Enabled());
    }
  }
  return states;
}

std::string DescribeAction(const Action& action) {
  switch (action.kind) {
    case Action::Kind::Click:
      return "Click " + action.form + "." + action.control;
    case Action::Kind::CloseBox:
      return "CloseBox " + action.form;
    case Action::Kind::Answer:
      return "Answer " + std::to_string(static_cast<int>(action.answer));
    case Action::Kind::TypeDirectory:
      return "TypeDirectory " + action.path;
    case Action::Kind::PickDirectory:
      return "PickDirectory " + action.path;
    case Action::Kind::CancelDirectory:
      return "CancelDirectory";
    case Action::Kind::Call:
      return "Call";
  }
  return "?";
}

}  // namespace detail

using detail::GetState;

// Any border other than Dialog gets the sizeable frame.
FrameSize FrameOf(plat::BorderStyle border) {
  return border == plat::BorderStyle::Dialog ? kDialogFrame : kSizeableFrame;
}

void SetScreenSize(int width, int height) {
  GetState().screen_width = width;
  GetState().screen_height = height;
}

// Like the other builders, this only describes the step. The names are looked up when it is
// played, so a script may name a form that does not exist yet.
Action Click(const std::string& form, const std::string& control) {
  Action a;
  a.kind = Action::Kind::Click;
  a.form = form;
  a.control = control;
  return a;
}

Action CloseBox(const std::string& form) {
  Action a;
  a.kind = Action::Kind::CloseBox;
  a.form = form;
  return a;
}

Action Answer(plat::ModalResult result) {
  Action a;
  a.kind = Action::Kind::Answer;
  a.answer = result;
  return a;
}

// `create_answer` matters only if the chooser asks whether to create a missing folder; for an
// existing one it is ignored.
Action TypeDirectory(const std::string& path, plat::ModalResult create_answer) {
  Action a;
  a.kind = Action::Kind::TypeDirectory;
  a.path = path;
  a.answer = create_answer;
  return a;
}

// Unlike a typed path, a picked one must exist when the step is played, and picking it moves the
// working directory until Reset.
Action PickDirectory(const std::string& path) {
  Action a;
  a.kind = Action::Kind::PickDirectory;
  a.path = path;
  return a;
}

Action CancelDirectory() {
  Action a;
  a.kind = Action::Kind::CancelDirectory;
  return a;
}

// Runs `call` on the thread that plays the script, between two user actions, so a test can inspect
// a form while its loop is running. Perform calls it directly, not through RunHandler, so an
// exception leaves the loop instead of being shown.
Action Call(std::function<void()> call) {
  Action a;
  a.kind = Action::Kind::Call;
  a.call = std::move(call);
  return a;
}

// Replaces what is left of an earlier script instead of adding to it.
void SetScript(std::vector<Action> actions) {
  GetState().script.assign(std::make_move_iterator(actions.begin()),
                           std::make_move_iterator(actions.end()));
}

// A queue of its own, played by WaitWhileBusy, so these actions happen during the next busy run
// wherever the main script stands.
void SetBusyScript(std::vector<Action> actions) {
  GetState().busy_script.assign(std::make_move_iterator(actions.begin()),
                                std::make_move_iterator(actions.end()));
}

// Zero means the main script was used up; actions in the busy script are not counted.
std::size_t ScriptRemaining() { return GetState().script.size(); }

// Refers to the live log: it grows as the program runs and is emptied by Reset. EventsOf returns
// copies, which stay.
const std::deque<Event>& Events() { return GetState().events; }

std::vector<Event> EventsOf(EventKind kind) {
  std::vector<Event> out;
  for (const Event& e : Events()) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

// Gives the index of the first match; an empty subject matches any. Indexes follow the order of
// logging, so if FormShowing is found at 2 and FormVisible at 4, the form was prepared first.
// Compare with kNotFound before relying on that order.
std::size_t Find(EventKind kind, const std::string& subject) {
  const auto& events = Events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == kind && (subject.empty() || events[i].subject == subject)) return i;
  }
  return kNotFound;
}

namespace {

// There is no default case, so a compiler can warn when a new kind lacks a name here.
const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::LockAcquired:
      return "LockAcquired";
    case EventKind::LockRefused:
      return "LockRefused";
    case EventKind::LockReleased:
      return "LockReleased";
    case EventKind::Initialized:
      return "Initialized";
    case EventKind::FormCreated:
      return "FormCreated";
    case EventKind::FormShowing:
      return "FormShowing";
    case EventKind::FormVisible:
      return "FormVisible";
    case EventKind::FormHidden:
      return "FormHidden";
    case EventKind::FormClose:
      return "FormClose";
    case EventKind::ScriptEnded:
      return "ScriptEnded";
    case EventKind::CloseBox:
      return "CloseBox";
    case EventKind::Click:
      return "Click";
    case EventKind::ClickIgnored:
      return "ClickIgnored";
    case EventKind::EnabledChanged:
      return "EnabledChanged";
    case EventKind::ProcessMessages:
      return "ProcessMessages";
    case EventKind::MessageBox:
      return "MessageBox";
    case EventKind::ErrorShown:
      return "ErrorShown";
    case EventKind::DirectoryChosen:
      return "DirectoryChosen";
    case EventKind::DirectoryCancelled:
      return "DirectoryCancelled";
    case EventKind::DirectoryCreated:
      return "DirectoryCreated";
    case EventKind::SettingsRead:
      return "SettingsRead";
    case EventKind::SettingsReadFailed:
      return "SettingsReadFailed";
    case EventKind::SettingsWrite:
      return "SettingsWrite";
    case EventKind::SettingsWriteFailed:
      return "SettingsWriteFailed";
    case EventKind::ResourceLookup:
      return "ResourceLookup";
    case EventKind::ScriptMismatch:
      return "ScriptMismatch";
    case EventKind::BusyStarted:
      return "BusyStarted";
    case EventKind::BusyEnded:
      return "BusyEnded";
    case EventKind::ProgressFailed:
      return "ProgressFailed";
    case EventKind::Shutdown:
      return "Shutdown";
  }
  return "?";
}

}  // namespace

// Empty fields are left out and some values appear only for their kind, which keeps lines short:
// switching a button off gives "EnabledChanged Form1.Button1 off".
std::string Describe(const Event& e) {
  std::ostringstream out;
  out << KindName(e.kind);
  if (!e.subject.empty()) out << " " << e.subject;
  if (!e.text.empty()) out << " \"" << e.text << "\"";
  if (!e.title.empty()) out << " title=\"" << e.title << "\"";
  if (!e.icon.empty()) out << " icon=" << e.icon;
  if (e.kind == EventKind::EnabledChanged) out << (e.enabled ? " on" : " off");
  if (e.kind == EventKind::MessageBox) out << " result=" << static_cast<int>(e.result);
  if (e.kind == EventKind::FormVisible) {
    out << " at " << e.left << "," << e.top << " " << e.width << "x" << e.height;
  }
  for (const auto& [name, enabled] : e.states) out << " " << name << (enabled ? "=on" : "=off");
  return out.str();
}

std::string DescribeLog() {
  std::string out;
  for (std::size_t i = 0; i < Events().size(); ++i) {
    // The number printed is the index that Find returns.
    out += std::to_string(i) + ": " + Describe(Events()[i]) + "\n";
  }
  return out;
}

// GoogleTest finds this overload through the argument's namespace and uses it to print events in
// failed assertions.
void PrintTo(const Event& event, std::ostream* os) { *os << Describe(event); }

void SetExecutablePath(const std::string& path) { GetState().executable_path = path; }

void SetResource(const std::string& name, std::vector<std::uint8_t> bytes) {
  auto& state = GetState();
  if (auto it = state.resources.find(name); it != state.resources.end()) {
    // Holding on to the old shared pointer keeps its bytes alive at the same address until Reset,
    // so code still reading them is not left with freed memory when the name gets new contents.
    state.retired_resources.push_back(it->second);
  }
  state.resources[name] = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

void RemoveResource(const std::string& name) {
  auto& state = GetState();
  // An unknown name is ignored; a known one has its bytes retired as in SetResource.
  if (auto it = state.resources.find(name); it != state.resources.end()) {
    state.retired_resources.push_back(it->second);
    state.resources.erase(it);
  }
}

std::optional<std::vector<std::uint8_t>> GetResource(const std::string& name) {
  auto& state = GetState();
  auto it = state.resources.find(name);
  // Missing gives nullopt, whereas a resource of zero bytes gives an empty vector.
  if (it == state.resources.end()) return std::nullopt;
  return *it->second;
}

void SetSetting(const std::string& key, const std::string& section, const std::string& ident,
                const std::string& data, ValueType type) {
  // The subscripts create missing levels, so SettingsKeyExists is true for `key` from here on. An
  // existing value is replaced along with its type.
  GetState().settings[key][section][ident] = detail::StoredValue{type, data};
}

std::optional<std::string> GetSetting(const std::string& key, const std::string& section,
                                      const std::string& ident) {
  const auto& settings = GetState().settings;
  // Uses find at each level rather than subscripts, so asking for a missing value does not create
  // its key or section.
  auto k = settings.find(key);
  if (k == settings.end()) return std::nullopt;
  auto s = k->second.find(section);
  if (s == k->second.end()) return std::nullopt;
  auto v = s->second.find(ident);
  if (v == s->second.end()) return std::nullopt;
  return v->second.data;
}

bool SettingsKeyExists(const std::string& key) { return GetState().settings.count(key) != 0; }

// Messages queue up in the order of the calls.
void FailNextSettingsRead(const std::string& message) { GetState().read_faults.push_back(message); }

void FailNextSettingsWrite(const std::string& message) {
  GetState().write_faults.push_back(message);
}

// Kept apart from locks_here, so LockHeldHere does not report a lock marked this way.
void HoldLockElsewhere(const std::string& name) { GetState().locks_elsewhere.insert(name); }

bool LockHeldHere(const std::string& name) { return GetState().locks_here.count(name) != 0; }

// Lists texts in drawing order, including those later painted over, since FillRect changes only
// the pixels.
const std::vector<DrawnText>& DrawnTexts(plat::Canvas& canvas) { return canvas.impl().texts; }

void Reset() {
  // Has to come before the State is replaced: destroying the forms and logging Shutdown still use
  // it. That event is then wiped with the rest of the log.
  plat::Application::Get().Shutdown();
  auto& state = GetState();
  if (state.start_directory) {
    std::error_code ec;
    // Done while start_directory is still there, as the assignment below clears it. The error_code
    // form keeps Reset from throwing if that directory is gone.
    std::filesystem::current_path(*state.start_directory, ec);
  }
  state = detail::State{};
}

}  // namespace headless
