// The entry point shared by every backend: one copy at a time, the two windows, the message loop.

#include <exception>

#include "install/unit3.h"
#include "mainflow/unit1.h"
#include "platform/application.h"
#include "platform/entry.h"
#include "platform/single_instance.h"

namespace updater {
namespace {
// The name under which the running copy makes itself known to later ones.
constexpr const char* kSingleInstanceName = "QXR_SETUP";
}  // namespace

int UpdaterMain() {
  plat::SingleInstanceLock lock;
  // Another copy runs (or the lock cannot be made): leave at once, without any window.
  if (!lock.Acquire(kSingleInstanceName)) return 1;

  plat::Application& app = plat::Application::Get();
  try {
    app.Initialize();
    app.CreateForm(Form1);           // the first form is the main form
    app.CreateForm(install::Form3);  // hidden until the main form shows it
    app.Run();
  } catch (const std::exception& e) {
    app.ShowException(e);
  }
  lock.Release();
  app.Shutdown();
  Form1 = nullptr;
  install::Form3 = nullptr;
  GameDir.clear();
  return 0;
}

}  // namespace updater
