// Looking up a form's controls by name and kind: the same rule on every backend.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/forms.h"
#include "resources/window_layouts.h"

namespace {

// Builds a form from its layout without running the program, looks up controls that exist, then
// ones that must fail. A failed lookup throws std::logic_error, whose message names the control,
// the form and, when the control exists, the kind asked for.
TEST(ControlLookupTest, AWrongNameOrKindIsAFaultOfTheProgram) {
  plat::Form form(Form1Layout());
  EXPECT_EQ(form.FindButton("Button1").Name(), "Button1");
  EXPECT_EQ(form.FindImage("Image1").Kind(), plat::ControlKind::Image);
  EXPECT_EQ(&form.FindControl("Button3").Owner(), &form);

  const struct {
    const char* what;
    std::function<void()> lookup;
    std::string message;
  } cases[] = {
      {"button that is an image", [&] { form.FindButton("Image1"); },
       "control Image1 on Form1 is not a button"},
      {"label that is a button", [&] { form.FindLabel("Button1"); },
       "control Button1 on Form1 is not a label"},
      {"image that is a button", [&] { form.FindImage("Button3"); },
       "control Button3 on Form1 is not an image"},
      {"no such control", [&] { form.FindButton("Button2"); }, "no control Button2 on Form1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.lookup();
      // Reached when the lookup returned normally. An exception other than std::logic_error fails
      // the test too, as it escapes the catch.
      ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
