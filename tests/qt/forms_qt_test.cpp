// Windows and controls of the Qt backend, built from the program's real layouts.

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/forms.h"
#include "platform/qt/form_window.h"
#include "platform/qt/qt_internal.h"
#include "resources/window_layouts.h"
#include "tests/qt/modal_driver.h"
#include "tests/qt/qt_test_env.h"

namespace {

using qt_test::QtTest;

class FormsQtTest : public QtTest {};

QWidget& WindowOf(plat::Form& form) { return *form.impl().window; }

// Every control sits at its layout position with its layout size, inside the client area.
void ExpectControlsAsLaid(plat::Form& form, const plat::FormLayout& layout) {
  ASSERT_EQ(form.Controls().size(), layout.controls.size());
  for (const plat::ControlLayout& expected : layout.controls) {
    SCOPED_TRACE(expected.name);
    plat::Control& control = form.FindControl(expected.name);
    const QWidget& widget = *control.impl().widget;
    EXPECT_EQ(widget.geometry(),
              QRect(expected.left, expected.top, expected.width, expected.height));
    EXPECT_EQ(control.Caption(), expected.caption);
    EXPECT_LE(expected.left + expected.width, form.ClientWidth());
    EXPECT_LE(expected.top + expected.height, form.ClientHeight());
  }
}

TEST_F(FormsQtTest, MainWindowHasOuterSizeAndControlsAtClientPositions) {
  const plat::FormLayout& layout = Form1Layout();
  plat::Form form(layout);
  EXPECT_EQ(form.Caption(), "アップデーター");
  ExpectControlsAsLaid(form, layout);
  // The outer size stays the layout's before and after the window is shown.
  EXPECT_EQ(form.Width(), 538);
  EXPECT_EQ(form.Height(), 291);
  WindowOf(form).show();
  EXPECT_EQ(form.Width(), 538);
  EXPECT_EQ(form.Height(), 291);
  EXPECT_LT(form.ClientWidth(), 538);
  EXPECT_LT(form.ClientHeight(), 291);
  // The update button is first in the keyboard order: it has the focus when the window opens.
  EXPECT_EQ(WindowOf(form).focusWidget(), form.FindControl("Button1").impl().widget);
  // A sizeable frame with minimise and maximise boxes.
  const Qt::WindowFlags flags = WindowOf(form).windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(FormsQtTest, DialogHasClientSizeAndFixedFrame) {
  const plat::FormLayout& layout = Form3Layout();
  plat::Form form(layout);
  ExpectControlsAsLaid(form, layout);
  EXPECT_EQ(form.ClientWidth(), 418);
  EXPECT_EQ(form.ClientHeight(), 122);
  EXPECT_GT(form.Width(), 418);
  EXPECT_GT(form.Height(), 122);
  QWidget& window = WindowOf(form);
  EXPECT_EQ(window.minimumSize(), QSize(418, 122));
  EXPECT_EQ(window.maximumSize(), QSize(418, 122));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(FormsQtTest, LeftAndTopMoveTheOuterCorner) {
  for (const plat::FormLayout* layout : {&Form1Layout(), &Form3Layout()}) {
    SCOPED_TRACE(layout->name);
    plat::Form form(*layout);
    form.SetLeft(243);
    form.SetTop(-100);  // off the screen's edge, as centring a large window gives
    EXPECT_EQ(form.Left(), 243);
    EXPECT_EQ(form.Top(), -100);
    WindowOf(form).show();
    EXPECT_EQ(form.Left(), 243);
    EXPECT_EQ(form.Top(), -100);
    // The client area lies inside the outer rectangle.
    const QRect client = WindowOf(form).geometry();
    EXPECT_TRUE(QRect(form.Left(), form.Top(), form.Width(), form.Height()).contains(client));
  }
}

TEST_F(FormsQtTest, ButtonClickRunsHandlerOnlyWhileEnabled) {
  plat::Form form(Form1Layout());
  int clicks = 0;
  plat::Button& button = form.FindButton("Button1");
  button.OnClick = [&] { ++clicks; };
  auto& push = static_cast<QPushButton&>(*button.impl().widget);
  push.click();  // the real widget's click signal
  EXPECT_EQ(clicks, 1);
  button.SetEnabled(false);
  EXPECT_FALSE(button.Enabled());
  EXPECT_FALSE(push.isEnabled());
  push.click();
  button.Click();
  EXPECT_EQ(clicks, 1);
  button.SetEnabled(true);
  button.Click();
  EXPECT_EQ(clicks, 2);
}

// Runs `action` once the event loop that is about to start is running.
void Later(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// A key typed on the keyboard: pressed and released, delivered where the window manager would
// deliver it: to the form's focused widget, or to the window when no widget has the focus.
void TypeKey(plat::Form& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget& window = WindowOf(form);
  QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(target, &release);
}

struct KeyCase {
  const plat::FormLayout& (*layout)();
  const char* focus;     // the button with the focus; nullptr: no widget has the focus
  const char* disabled;  // a button disabled before the key; nullptr: none
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* pressed;  // the button whose OnClick runs; nullptr: none
};

TEST_F(FormsQtTest, ReturnPressesTheFocusedOrDefaultButtonAndSpaceTheFocusedOne) {
  const KeyCase cases[] = {
      // Return and the keypad's Enter press the focused button.
      {Form1Layout, "Button1", nullptr, Qt::Key_Return, Qt::NoModifier, "Button1"},
      {Form1Layout, "Button3", nullptr, Qt::Key_Return, Qt::NoModifier, "Button3"},
      {Form1Layout, "Button3", nullptr, Qt::Key_Enter, Qt::KeypadModifier, "Button3"},
      {Form3Layout, "Button3", nullptr, Qt::Key_Return, Qt::NoModifier, "Button3"},
      // With the focus on no button, the default button: the first in the keyboard order.
      {Form1Layout, nullptr, nullptr, Qt::Key_Return, Qt::NoModifier, "Button1"},
      {Form3Layout, nullptr, nullptr, Qt::Key_Return, Qt::NoModifier, "Button2"},
      {Form3Layout, nullptr, nullptr, Qt::Key_Enter, Qt::KeypadModifier, "Button2"},
      // A disabled default button is not pressed, nor is another in its place.
      {Form1Layout, nullptr, "Button1", Qt::Key_Return, Qt::NoModifier, nullptr},
      {Form3Layout, nullptr, "Button2", Qt::Key_Return, Qt::NoModifier, nullptr},
      // Space presses the focused button, and only that one.
      {Form1Layout, "Button3", nullptr, Qt::Key_Space, Qt::NoModifier, "Button3"},
      {Form3Layout, "Button2", nullptr, Qt::Key_Space, Qt::NoModifier, "Button2"},
      {Form1Layout, nullptr, nullptr, Qt::Key_Space, Qt::NoModifier, nullptr},
      // Other keys press nothing.
      {Form1Layout, "Button1", nullptr, Qt::Key_A, Qt::NoModifier, nullptr},
  };
  for (const KeyCase& c : cases) {
    plat::Form form(c.layout());
    SCOPED_TRACE(form.Name() + " focus " + (c.focus ? c.focus : "none") + " key " +
                 std::to_string(c.key));
    std::vector<std::string> pressed;
    for (const auto& control : form.Controls()) {
      if (control->Kind() != plat::ControlKind::Button) continue;
      control->OnClick = [&pressed, name = control->Name()] { pressed.push_back(name); };
    }
    WindowOf(form).show();
    if (c.disabled) form.FindButton(c.disabled).SetEnabled(false);
    if (c.focus) {
      form.FindButton(c.focus).impl().widget->setFocus();
    } else if (QWidget* focused = WindowOf(form).focusWidget()) {
      focused->clearFocus();
    }
    TypeKey(form, c.key, c.modifiers);
    EXPECT_EQ(pressed,
              c.pressed ? std::vector<std::string>{c.pressed} : std::vector<std::string>{});
  }
}

// Forms as the application creates them: the main window's and the dialog's layouts.
class TestForm : public plat::Form {
 public:
  TestForm() : plat::Form(Form1Layout()) {}
};

// A form whose creation handler fails.
class FailingForm : public plat::Form {
 public:
  FailingForm() : plat::Form(Form1Layout()) {
    OnCreate = [] {
      throw updater::AppError(updater::ErrorKind::kRecord,
                              msg::Format(msg::kInvalidDataType, "GameDir"));
    };
  }
};

TEST_F(FormsQtTest, FailingCreationHandlerIsShownAndCreationGoesOn) {
  plat::Application& app = plat::Application::Get();
  std::string shown;
  qt_test::OnNextModal([&](QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
  });
  FailingForm* form = nullptr;
  app.CreateForm(form);
  EXPECT_EQ(shown, "'GameDir' のデータ型が不正です.");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(app.MainForm(), form);
  EXPECT_FALSE(form->Visible());
}

TEST_F(FormsQtTest, RunEndsWhenTheMainFormClosesNotWhenADialogCloses) {
  plat::Application& app = plat::Application::Get();
  TestForm* main = nullptr;
  TestForm* dialog = nullptr;
  app.CreateForm(main);
  app.CreateForm(dialog);
  ASSERT_EQ(app.MainForm(), main);

  bool main_visible_after_dialog = false;
  Later([&] {
    dialog->ShowModal();  // closed below; the application must go on
    main_visible_after_dialog = main->Visible();
    main->Close();
  });
  Later([&] { dialog->Close(); });
  app.Run();
  EXPECT_TRUE(main_visible_after_dialog);
  EXPECT_FALSE(main->Visible());
}

TEST_F(FormsQtTest, RunReturnsWithoutShowingWhenOnShowClosesTheMainForm) {
  plat::Application& app = plat::Application::Get();
  TestForm* main = nullptr;
  app.CreateForm(main);
  bool shown_ever = false;
  main->OnShow = [&] { main->Close(); };
  Later([&] { shown_ever = main->Visible(); });
  app.Run();  // would wait for ever if the loop were entered
  EXPECT_FALSE(main->Visible());
  EXPECT_FALSE(shown_ever);
}

TEST_F(FormsQtTest, MainFormCloseInsideNestedLoopEndsRunAfterIt) {
  plat::Application& app = plat::Application::Get();
  TestForm* main = nullptr;
  TestForm* dialog = nullptr;
  app.CreateForm(main);
  app.CreateForm(dialog);
  std::vector<std::string> events;
  Later([&] {
    Later([&] {
      main->Close();  // asked while the dialog's loop runs
      events.push_back("main closed");
      Later([&] {
        events.push_back("dialog closing");
        dialog->Close();
      });
    });
    dialog->ShowModal();
    events.push_back("dialog returned");
  });
  app.Run();
  // The dialog's loop went on after the main form closed; Run ended only after it returned.
  EXPECT_EQ(events, (std::vector<std::string>{"main closed", "dialog closing", "dialog returned"}));
}

TEST_F(FormsQtTest, CloseRequestIsRefusedWhileBusyAndHonouredAfter) {
  plat::Application& app = plat::Application::Get();
  TestForm* main = nullptr;
  app.CreateForm(main);
  std::atomic<bool> tried{false};
  bool visible_after_refusal = false;
  Later([&] {
    Later([&] {
      WindowOf(*main).close();  // what the close box and Alt+F4 ask for
      visible_after_refusal = main->Visible();
      tried = true;
    });
    app.RunBusy(
        [&] {
          while (!tried) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        "busy");
    WindowOf(*main).close();  // no longer busy: it closes and Run returns
  });
  app.Run();
  EXPECT_TRUE(visible_after_refusal);
  EXPECT_FALSE(main->Visible());
}

TEST_F(FormsQtTest, ShowModalRunsOnShowAndReturnsOnCloseBox) {
  plat::Form dialog(Form3Layout());
  std::vector<std::string> events;
  dialog.OnShow = [&] { events.push_back(dialog.Visible() ? "OnShow visible" : "OnShow hidden"); };
  Later([&] {
    events.push_back(WindowOf(dialog).isModal() ? "modal" : "not modal");
    WindowOf(dialog).close();  // the close box
  });
  EXPECT_EQ(dialog.ShowModal(), 0);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(events, (std::vector<std::string>{"OnShow hidden", "modal"}));
}

}  // namespace
