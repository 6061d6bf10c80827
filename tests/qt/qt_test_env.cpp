/*
 * Brackets each test with Initialize and Shutdown, setting the platform variable before Qt starts.
 */
#include "tests/qt/qt_test_env.h"

#include <cstdlib>

namespace qt_test {

void QtTest::SetUp() {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  plat::Application::Get().Initialize();
}

void QtTest::TearDown() { plat::Application::Get().Shutdown(); }

}  // namespace qt_test
