#pragma once
// Forms (top-level windows) and their controls. A form is built from a FormLayout; the app's
// window classes derive from Form and wire their handlers in their constructors:
//
//   TForm1::TForm1() : plat::Form(Form1Layout()) {
//     OnCreate = [this] { FormCreate(); };
//     FindButton("Button1").OnClick = [this] { Button1Click(); };
//   }
//
// Handlers run on the user-interface thread. A handler that throws is handled the way the
// windowing library's default handler does: the failure is shown through the default error
// display (Application::ShowException) and the window stays as it was.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/layout.h"

namespace plat {

class Form;

class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& Name() const;
  ControlKind Kind() const;
  Form& Owner() const;
  // The layout the control was made from.
  const ControlLayout& Layout() const;
  // Position in the owner's client area and size, in the layout's pixels: a backend that
  // scales its windows to the screen's resolution answers in the unscaled figures.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  std::string Caption() const;  // UTF-8
  // Sets the caption (UTF-8): a button's or label's text; for an image, the text it is known by
  // to screen readers (its picture is what the user sees).
  void SetCaption(const std::string& caption);
  bool Enabled() const;
  // A disabled control takes no input and is drawn greyed; the change shows at the next repaint.
  void SetEnabled(bool enabled);

  // Runs when the user clicks the control (or presses it from the keyboard) while it and its
  // form are enabled.
  std::function<void()> OnClick;
  // What a user's click does: nothing when disabled, otherwise OnClick through the default
  // handler (a failure is shown, not thrown). Backends call it from their real click events;
  // tests call it directly.
  void Click();

  struct Impl;
  Impl& impl() { return *impl_; }

 protected:
  // Keeps the owner and the layout and makes the toolkit's control (each backend's own).
  Control(Form& owner, const ControlLayout& layout);

 private:
  friend class Form;
  Form& owner_;
  const ControlLayout layout_;
  std::unique_ptr<Impl> impl_;
};

class Button : public Control {
 private:
  friend class Form;
  using Control::Control;
};

class Label : public Control {
 private:
  friend class Form;
  using Control::Control;
};

class Image : public Control {
 public:
  ~Image() override;
  // The image's drawing surface; its bitmap is made at the image's size on first use.
  Canvas& GetCanvas();

 private:
  friend class Form;
  Image(Form& owner, const ControlLayout& layout);
  std::unique_ptr<Canvas> canvas_;
};

class Form {
 public:
  explicit Form(const FormLayout& layout);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::string& Name() const;
  std::string Caption() const;  // UTF-8
  // The layout the form was made from.
  const FormLayout& Layout() const;

  // Outer position and size, frame included, in screen pixels.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int left);
  void SetTop(int top);
  int ClientWidth() const;
  int ClientHeight() const;

  bool Visible() const;

  // Shows the form modally: runs OnShow, makes it visible, disables the program's other windows
  // and runs a nested message loop until Close() is called; then hides it and re-enables the
  // others. Returns 0 (the result is not used by this program).
  int ShowModal();
  // Closes the form: a modal form ends its modal loop and hides; the main form ends the
  // application once control returns to the message loop.
  void Close();

  // The control of that name; the typed ones also check its kind. A missing control or one of
  // another kind is a fault of the program: std::logic_error.
  Control& FindControl(const std::string& name);
  Button& FindButton(const std::string& name);
  Label& FindLabel(const std::string& name);
  Image& FindImage(const std::string& name);
  const std::vector<std::unique_ptr<Control>>& Controls() const;

  // Runs once, right after the form is created by Application::CreateForm.
  std::function<void()> OnCreate;
  // Runs each time the form is about to become visible, before it appears on the screen.
  std::function<void()> OnShow;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  // Makes the layout's controls, in the layout's order. Each backend's constructor calls it
  // once the form's own window exists.
  void CreateControls();
  const FormLayout layout_;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Control>> controls_;
};

// Screen size in pixels (the primary monitor).
int ScreenWidth();
int ScreenHeight();

}  // namespace plat
