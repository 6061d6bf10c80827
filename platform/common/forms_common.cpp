// The half of forms, controls and the application object that no toolkit touches: names,
// layouts, the controls of a form and their lookup, the forms of the application and its main
// form. Each backend supplies the rest (platform/<backend>/forms_*.cpp, application_*.cpp).

#include <stdexcept>

#include "platform/application.h"
#include "platform/forms.h"

namespace plat {

// ---- Control ----

const std::string& Control::Name() const { return layout_.name; }
ControlKind Control::Kind() const { return layout_.kind; }
Form& Control::Owner() const { return owner_; }
const ControlLayout& Control::Layout() const { return layout_; }

Image::Image(Form& owner, const ControlLayout& layout) : Control(owner, layout) {}

// ---- Form ----

const std::string& Form::Name() const { return layout_.name; }
const FormLayout& Form::Layout() const { return layout_; }

// Appends controls in layout order without clearing the list, so a second call would add every
// control again.
void Form::CreateControls() {
  for (const ControlLayout& c : layout_.controls) {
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

// Linear search: among controls of the same name the first in layout order wins. A missing name
// throws, so callers need no null check.
Control& Form::FindControl(const std::string& name) {
  for (const auto& c : controls_) {
    if (c->Name() == name) return *c;
  }
  throw std::logic_error("no control " + name + " on " + Name());
}

namespace {

// The static_cast is valid only because CreateControls pairs each kind with its class; a new kind
// must keep that pairing.
template <class T>
T& OfKind(Control& control, ControlKind kind, const char* what) {
  if (control.Kind() != kind) {
    throw std::logic_error("control " + control.Name() + " on " + control.Owner().Name() +
                           " is not " + what);
  }
  return static_cast<T&>(control);
}

}  // namespace

Button& Form::FindButton(const std::string& name) {
  return OfKind<Button>(FindControl(name), ControlKind::Button, "a button");
}
Label& Form::FindLabel(const std::string& name) {
  return OfKind<Label>(FindControl(name), ControlKind::Label, "a label");
}
Image& Form::FindImage(const std::string& name) {
  return OfKind<Image>(FindControl(name), ControlKind::Image, "an image");
}
const std::vector<std::unique_ptr<Control>>& Form::Controls() const { return controls_; }

// ---- Application ----

Application& Application::Get() {
  static Application app;
  return app;
}

void Application::Adopt(std::unique_ptr<Form> form) {
  // Taken before the move empties `form`; the object itself stays put when the vector grows.
  Form& created = *form;
  forms_.push_back(std::move(form));
  // The first form adopted becomes the main form. This and the push come before OnCreate, so its
  // handler already finds the form in Forms() and MainForm() set.
  if (!main_form_) main_form_ = &created;
  FormAdopted(created);
  if (created.OnCreate) RunHandler(created.OnCreate);
}

Form* Application::MainForm() const { return main_form_; }
const std::vector<std::unique_ptr<Form>>& Application::Forms() const { return forms_; }

void Application::DestroyForms() {
  // Forms go in adoption order while the vector keeps its size, so code run by a form's destructor
  // can meet null entries in Forms().
  for (auto& form : forms_) form.reset();
  forms_.clear();
  // With this null again, the next form adopted becomes the main form.
  main_form_ = nullptr;
}

}  // namespace plat
