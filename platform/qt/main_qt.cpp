// The updater's entry point on Linux: keeps the program's name for QApplication and runs the
// program. It takes no command line.

#include "platform/entry.h"
#include "platform/qt/qt_internal.h"

int main(int argc, char** argv) {
  plat::qt::SetArguments(argc, argv);
  return updater::UpdaterMain();
}
