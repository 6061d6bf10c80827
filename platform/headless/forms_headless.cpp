// Forms and controls of the headless backend: geometry from the layout, enabled and visible
// state, modal loops driven by the script.

#include <stdexcept>

#include "platform/forms.h"
#include "platform/headless/headless_state.h"

namespace plat {

using headless::EventKind;
using headless::detail::Log;

// ---- Control ----

Control::Control(Form& owner, const ControlLayout& layout)
    : impl_(std::make_unique<Impl>(Impl{&owner, layout, true})) {}
Control::~Control() = default;

const std::string& Control::Name() const { return impl_->layout.name; }
ControlKind Control::Kind() const { return impl_->layout.kind; }
Form& Control::Owner() const { return *impl_->owner; }
int Control::Left() const { return impl_->layout.left; }
int Control::Top() const { return impl_->layout.top; }
int Control::Width() const { return impl_->layout.width; }
int Control::Height() const { return impl_->layout.height; }
std::string Control::Caption() const { return impl_->layout.caption; }
bool Control::Enabled() const { return impl_->enabled; }

void Control::SetEnabled(bool enabled) {
  impl_->enabled = enabled;
  Log(EventKind::EnabledChanged, Owner().Name() + "." + Name()).enabled = enabled;
}

void Control::Click() {
  const std::string subject = Owner().Name() + "." + Name();
  if (!impl_->enabled) {
    Log(EventKind::ClickIgnored, subject, "disabled");
    return;
  }
  Log(EventKind::Click, subject);
  if (OnClick) RunHandler(OnClick);
}

Image::Image(Form& owner, const ControlLayout& layout) : Control(owner, layout) {}
Image::~Image() = default;

Canvas& Image::GetCanvas() {
  if (!canvas_) canvas_.reset(new Canvas(std::make_unique<Canvas::Impl>(Width(), Height())));
  return *canvas_;
}

// ---- Form ----

Form::Form(const FormLayout& layout) : impl_(std::make_unique<Impl>()) {
  impl_->name = layout.name;
  impl_->caption = layout.caption;
  impl_->border = layout.border;
  const headless::FrameSize frame = headless::FrameOf(layout.border);
  impl_->width = layout.width;
  impl_->height = layout.height;
  if (layout.size_kind == SizeKind::Client) {
    impl_->width += frame.width;
    impl_->height += frame.height;
  }
  for (const ControlLayout& c : layout.controls) {
    switch (c.kind) {
      case ControlKind::Button:
        controls_.push_back(std::unique_ptr<Control>(new Button(*this, c)));
        break;
      case ControlKind::Label:
        controls_.push_back(std::unique_ptr<Control>(new Label(*this, c)));
        break;
      case ControlKind::Image:
        controls_.push_back(std::unique_ptr<Control>(new Image(*this, c)));
        break;
    }
  }
}

Form::~Form() = default;

const std::string& Form::Name() const { return impl_->name; }
std::string Form::Caption() const { return impl_->caption; }
int Form::Left() const { return impl_->left; }
int Form::Top() const { return impl_->top; }
int Form::Width() const { return impl_->width; }
int Form::Height() const { return impl_->height; }
void Form::SetLeft(int left) { impl_->left = left; }
void Form::SetTop(int top) { impl_->top = top; }
int Form::ClientWidth() const { return impl_->width - headless::FrameOf(impl_->border).width; }
int Form::ClientHeight() const { return impl_->height - headless::FrameOf(impl_->border).height; }
bool Form::Visible() const { return impl_->visible; }

int Form::ShowModal() {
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
  impl_->close_requested = true;
}

Control& Form::FindControl(const std::string& name) {
  for (const auto& c : controls_) {
    if (c->Name() == name) return *c;
  }
  throw std::logic_error("no control " + name + " on " + Name());
}

namespace {
template <class T>
T& As(Control& control, const std::string& form) {
  if (auto* typed = dynamic_cast<T*>(&control)) return *typed;
  throw std::logic_error("control " + control.Name() + " on " + form + " has another class");
}
}  // namespace

Button& Form::FindButton(const std::string& name) { return As<Button>(FindControl(name), Name()); }
Label& Form::FindLabel(const std::string& name) { return As<Label>(FindControl(name), Name()); }
Image& Form::FindImage(const std::string& name) { return As<Image>(FindControl(name), Name()); }
const std::vector<std::unique_ptr<Control>>& Form::Controls() const { return controls_; }

int ScreenWidth() { return headless::detail::GetState().screen_width; }
int ScreenHeight() { return headless::detail::GetState().screen_height; }

}  // namespace plat
