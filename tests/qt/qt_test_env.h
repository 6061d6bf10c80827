#pragma once
// Test support for the Qt backend: every test runs on Qt's offscreen platform (no display
// needed) unless the caller chose a platform, with the application initialised around it.

#include <gtest/gtest.h>

#include "platform/application.h"

namespace qt_test {

// Initialises the application object before each test and shuts it down (forms and
// QApplication) after it.
class QtTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace qt_test
