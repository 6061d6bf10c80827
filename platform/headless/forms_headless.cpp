// Forms and controls of the headless backend: geometry from the layout, enabled and visible
// state, modal loops driven by the script.

#include "platform/forms.h"
#include "platform/headless/headless_state.h"

namespace plat {

using headless::EventKind;
using headless::detail::Log;

// ---- Control ----

Control::Control(Form& owner, const ControlLayout& layout)
    : owner_(owner), layout_(layout), impl_(std::make_unique<Impl>()) {
  // The caption gets its own copy because SetCaption changes it, while layout_ is const and keeps
  // the original text.
  impl_->caption = layout.caption;
}
Control::~Control() = default;

int Control::Left() const { return layout_.left; }
int Control::Top() const { return layout_.top; }
int Control::Width() const { return layout_.width; }
int Control::Height() const { return layout_.height; }
std::string Control::Caption() const { return impl_->caption; }
void Control::SetCaption(const std::string& caption) { impl_->caption = caption; }
bool Control::Enabled() const { return impl_->enabled; }

// Logs on each call, even when the value does not change, so tests see repeated settings too.
void Control::SetEnabled(bool enabled) {
  impl_->enabled = enabled;
  Log(EventKind::EnabledChanged, Owner().Name() + "." + Name()).enabled = enabled;
}

void Control::Click() {
  const std::string subject = Owner().Name() + "." + Name();
  // Only the control's own flag is tested. Whether the form takes input is decided in Perform, so
  // a test calling Click directly is not stopped by a modal form.
  if (!impl_->enabled) {
    Log(EventKind::ClickIgnored, subject, "disabled");
    return;
  }
  Log(EventKind::Click, subject);
  if (OnClick) RunHandler(OnClick);
}

Image::~Image() = default;

Canvas& Image::GetCanvas() {
  // Canvas's constructor is private and open to Image as a friend, which std::make_unique is not;
  // hence the plain new.
  if (!canvas_) canvas_.reset(new Canvas(std::make_unique<Canvas::Impl>(Width(), Height())));
  return *canvas_;
}

// ---- Form ----

Form::Form(const FormLayout& layout) : layout_(layout), impl_(std::make_unique<Impl>()) {
  const headless::FrameSize frame = headless::FrameOf(layout.border);
  impl_->width = layout.width;
  impl_->height = layout.height;
  // impl_ holds the outer size, so a layout given as client area gets the frame added. With a
  // frame 8 wide, a client width of 400 is stored as 408, and ClientWidth takes the 8 off again.
  if (layout.size_kind == SizeKind::Client) {
    impl_->width += frame.width;
    impl_->height += frame.height;
  }
  CreateControls();
}

// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it.
Form::~Form() = default;

std::string Form::Caption() const { return layout_.caption; }
int Form::Left() const { return impl_->left; }
int Form::Top() const { return impl_->top; }
int Form::Width() const { return impl_->width; }
int Form::Height() const { return impl_->height; }
void Form::SetLeft(int left) { impl_->left = left; }
void Form::SetTop(int top) { impl_->top = top; }
int Form::ClientWidth() const { return impl_->width - headless::FrameOf(layout_.border).width; }
int Form::ClientHeight() const { return impl_->height - headless::FrameOf(layout_.border).height; }
bool Form::Visible() const { return impl_->visible; }

int Form::ShowModal() {
  // Cleared before OnShow so that a form closed earlier can be shown again. If OnShow itself calls
  // Close, the form is still logged as visible, but the loop ends without playing an action.
  impl_->close_requested = false;
  Log(EventKind::FormShowing, Name());
  if (OnShow) RunHandler(OnShow);
  impl_->visible = true;
  headless::Event& shown = Log(EventKind::FormVisible, Name());
  shown.left = Left();
  shown.top = Top();
  shown.width = Width();
  shown.height = Height();
  // The other windows take no input while this one is up.
  for (const auto& form : Application::Get().Forms()) {
    // A count rather than a flag, so modal forms can nest. With B over A and C over B, A stands at
    // 2 and B at 1; closing C leaves A at 1, still blocked, and B at 0.
    if (form.get() != this) ++form->impl().input_blocks;
  }
  headless::detail::PlayScriptUntilClosed(*this);
  for (const auto& form : Application::Get().Forms()) {
    if (form.get() != this) --form->impl().input_blocks;
  }
  impl_->visible = false;
  impl_->close_requested = false;
  Log(EventKind::FormHidden, Name());
  return 0;
}

void Form::Close() {
  Log(EventKind::FormClose, Name());
  // Only raises a flag: the handler that called Close runs to its end, and the loop notices before
  // its next action.
  impl_->close_requested = true;
}

int ScreenWidth() { return headless::detail::GetState().screen_width; }
int ScreenHeight() { return headless::detail::GetState().screen_height; }

}  // namespace plat
