#pragma once
// The headless backend: the whole platform seam with no display, for tests of the app.
//
// What it does, as a checklist of what any windowing backend must provide:
//  - Forms keep their geometry from the layout. The outer size is the client size plus a fixed
//    frame (kSizeableFrame, kDialogFrame); a layout given as outer size keeps it exactly.
//    Controls keep position, size, caption and enabled state; forms keep visibility.
//  - Canvas keeps a real RGB bitmap at the image's size: FillRect paints it. TextOut records
//    the text with its position, font height, font colour and brush style (DrawnTexts), and
//    paints one block per character in the font colour so a picture shows where text went.
//  - Application::Run runs the main form's OnShow, makes it visible and then plays the script
//    (SetScript) until the main form is closed. ShowModal runs OnShow, makes the form visible,
//    blocks input to every other form and plays the script until that form is closed. When the
//    script runs out, the form being waited for is closed as if by its close box.
//  - MessageDlg takes a scripted Answer when the next action is one, else the answer of Esc or
//    the close box. ShowException records the error box (text by ErrorDisplayText, title
//    Application::Title(), stop icon); it is dismissed at once and takes no script action.
//  - SelectDirectory takes the next scripted directory action (typed, picked or cancelled) and
//    simulates the create-confirm semantics on the real file system. With no directory action
//    next, the chooser is cancelled.
//  - RegIniFile works on an in-memory store with the record's semantics, plus injectable
//    failures of reads and writes. SingleInstanceLock is in-process; a name can be marked as
//    held by another copy. FindRawResource serves what the test put in (SetResource).
//  - Files are the real file system (platform_files).
// Everything observable goes into one ordered event log (Events), so tests can check order.
// Reset() returns every piece of state, the application's forms included, to the start.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogs.h"
#include "platform/graphics.h"
#include "platform/layout.h"

namespace headless {

// ---- Geometry ----

struct FrameSize {
  int width;   // left + right border
  int height;  // title bar and top border + bottom border
};
// The default sizeable frame: 8 + 8 wide, 31 + 8 tall.
inline constexpr FrameSize kSizeableFrame{16, 39};
// The fixed dialog frame: 3 + 3 wide, 26 + 3 tall.
inline constexpr FrameSize kDialogFrame{6, 29};
FrameSize FrameOf(plat::BorderStyle border);

// Screen size; 1024 x 768 after Reset.
void SetScreenSize(int width, int height);

// ---- The script of user actions ----

struct Action {
  enum class Kind {
    Click,            // click `control` of `form`
    CloseBox,         // the close box of `form`
    Answer,           // press `answer` in the next message box
    TypeDirectory,    // type `path` into the chooser and press OK; `answer` for the create question
    PickDirectory,    // browse to the existing folder `path` (becomes the working directory), OK
    CancelDirectory,  // cancel the chooser
    Call,             // run `call` (test code looking at the live windows) at this point
  };
  Kind kind = Kind::Call;
  std::string form;
  std::string control;
  std::string path;
  plat::ModalResult answer = plat::ModalResult::None;
  std::function<void()> call;
};

Action Click(const std::string& form, const std::string& control);
Action CloseBox(const std::string& form);
Action Answer(plat::ModalResult result);
Action TypeDirectory(const std::string& path,
                     plat::ModalResult create_answer = plat::ModalResult::Yes);
Action PickDirectory(const std::string& path);
Action CancelDirectory();
Action Call(std::function<void()> call);

// Replaces the script; actions are taken from its front as the program asks for input.
void SetScript(std::vector<Action> actions);
// Actions that arrive while the next Application::RunBusy runs: each is taken once the work
// has started, in order, before the run is waited for (clicks, close boxes and calls only).
void SetBusyScript(std::vector<Action> actions);
// Actions not yet taken.
std::size_t ScriptRemaining();

// ---- The event log ----

enum class EventKind {
  LockAcquired,     // subject: lock name
  LockRefused,      // subject: lock name
  LockReleased,     // subject: lock name
  Initialized,      // Application::Initialize
  FormCreated,      // subject: form
  FormShowing,      // subject: form; its OnShow is about to run
  FormVisible,      // subject: form; left/top/width/height: its outer geometry
  FormHidden,       // subject: form
  FormClose,        // subject: form; Form::Close was called
  ScriptEnded,      // subject: form closed by its close box because the script ran out
  CloseBox,         // subject: form; a scripted close box
  Click,            // subject: "Form.Control"; OnClick runs
  ClickIgnored,     // subject: "Form.Control" (or the form for a close box); text: why
  EnabledChanged,   // subject: "Form.Control"; enabled: the new state
  ProcessMessages,  // states: every control's enabled state at that moment
  MessageBox,       // text, title, type, buttons, icon, result
  ErrorShown,       // text (as displayed), title, icon "stop"
  DirectoryChosen,  // text: the path returned
  DirectoryCancelled,
  DirectoryCreated,     // text: the path as typed
  SettingsRead,         // subject: "key\section\ident"; text: value returned
  SettingsReadFailed,   // subject as above; text: message
  SettingsWrite,        // subject as above; text: value stored
  SettingsWriteFailed,  // subject as above; text: message
  ResourceLookup,       // subject: resource name; text: "found" or "missing"
  ScriptMismatch,       // text: an action that does not fit what the program asked for
  BusyStarted,          // text: the reason the run gives for holding off the end of the session
  BusyEnded,            // text: "done/total" of its progress as last shown, or "" without one
  ProgressFailed,       // the run's progress shown as failed
  Shutdown,
};

struct Event {
  EventKind kind;
  std::string subject;
  std::string text;
  std::string title;
  std::string icon;  // "stop", "information", "question", "warning"
  plat::MsgDlgType type = plat::MsgDlgType::Information;
  unsigned buttons = 0;
  plat::ModalResult result = plat::ModalResult::None;
  bool enabled = false;
  std::vector<std::pair<std::string, bool>> states;  // ProcessMessages
  int left = 0, top = 0, width = 0, height = 0;      // FormVisible
};

const std::deque<Event>& Events();
// The events of one kind, in order.
std::vector<Event> EventsOf(EventKind kind);
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
// Index of the first event of `kind` (with `subject`, when given), or kNotFound.
std::size_t Find(EventKind kind, const std::string& subject = "");
// One line per event, for failure messages.
std::string Describe(const Event& event);
std::string DescribeLog();
void PrintTo(const Event& event, std::ostream* os);

// ---- The application ----

// The executable path the application title is derived from; "updater" after Reset.
void SetExecutablePath(const std::string& path);

// ---- Embedded resources ----

// Makes `bytes` the raw-data resource `name`. The bytes handed out stay valid until Reset.
void SetResource(const std::string& name, std::vector<std::uint8_t> bytes);
void RemoveResource(const std::string& name);
// The bytes of resource `name` as the test put them in, without logging a lookup; nullopt when
// there is none.
std::optional<std::vector<std::uint8_t>> GetResource(const std::string& name);

// ---- The per-user settings store ----

enum class ValueType { String, ExpandString, DWord, Binary };
// Stores a value directly (as another program, e.g. the game's installer, would).
void SetSetting(const std::string& key, const std::string& section, const std::string& ident,
                const std::string& data, ValueType type = ValueType::String);
// The stored data of a value, or nullopt when it does not exist.
std::optional<std::string> GetSetting(const std::string& key, const std::string& section,
                                      const std::string& ident);
bool SettingsKeyExists(const std::string& key);
// The next ReadString fails with an AppError of kind kRecord and that message (one failure per
// call, queued).
void FailNextSettingsRead(const std::string& message);
// The next WriteString fails with an AppError of kind kRecord and that message and stores nothing.
void FailNextSettingsWrite(const std::string& message);

// ---- The single-instance lock ----

// Marks `name` as held by another running copy.
void HoldLockElsewhere(const std::string& name);
// True while this process holds `name`.
bool LockHeldHere(const std::string& name);

// ---- Drawing ----

struct DrawnText {
  int x, y;
  std::string text;
  int font_height;
  plat::Rgb color;
  plat::BrushStyle brush_style;
};
// The TextOut calls made on `canvas`, in order.
const std::vector<DrawnText>& DrawnTexts(plat::Canvas& canvas);

// Everything back to the start state: forms destroyed, script, log, store, faults, locks,
// resources, screen, title and the working directory of the first call.
void Reset();

}  // namespace headless
