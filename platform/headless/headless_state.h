#pragma once
// The headless backend's shared state and the Impl structs of the seam's classes. Internal to
// platform/headless.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/headless/headless.h"

namespace headless::detail {

struct StoredValue {
  ValueType type;
  std::string data;
};
// key -> section -> ident -> value.
using SettingsKey = std::map<std::string, std::map<std::string, StoredValue>>;

struct State {
  std::deque<Event> events;
  std::deque<Action> script;
  std::deque<Action> busy_script;
  int screen_width = 1024;
  int screen_height = 768;
  std::string executable_path = "updater";
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> resources;
  // Resources replaced or removed since Reset: their spans must stay valid until then.
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> retired_resources;
  std::map<std::string, SettingsKey> settings;
  std::deque<std::string> read_faults;
  std::deque<std::string> write_faults;
  std::set<std::string> locks_here;
  std::set<std::string> locks_elsewhere;
  std::optional<std::string> start_directory;  // restored by Reset after PickDirectory
};

State& GetState();
Event& Log(EventKind kind, const std::string& subject = "", const std::string& text = "");

// Plays the script until `form` has been asked to close; when the script runs out, closes it as
// its close box would.
void PlayScriptUntilClosed(plat::Form& form);
// Performs one user action on the live forms (a click, a close box, a call).
void Perform(Action& action);
// Takes the front action if it has one of the given kinds.
std::optional<Action> TakeAction(std::initializer_list<Action::Kind> kinds);
std::string DescribeAction(const Action& action);

// The enabled state of every control of every form of the application.
std::vector<std::pair<std::string, bool>> EnabledStates();

}  // namespace headless::detail

namespace plat {

struct Application::Impl {
  bool initialized = false;
};

struct Form::Impl {
  int left = 0, top = 0;
  int width = 0, height = 0;  // outer
  bool visible = false;
  bool close_requested = false;
  int input_blocks = 0;  // modal forms above this one
};

struct Control::Impl {
  bool enabled = true;
  std::string caption;  // the layout's until SetCaption
};

struct Canvas::Impl {
  int width, height;
  std::vector<Rgb> pixels;
  Rgb brush_color{255, 255, 255};
  BrushStyle brush_style = BrushStyle::Solid;
  int font_height = -12;
  Rgb font_color{0, 0, 0};
  std::vector<headless::DrawnText> texts;

  Impl(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, Rgb{255, 255, 255}) {}
  void Fill(int left, int top, int right, int bottom, Rgb color);
};

}  // namespace plat
