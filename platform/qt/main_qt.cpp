// The updater's entry point on Linux: keeps the command line for QApplication and runs the
// program.

#include "platform/entry.h"
#include "platform/qt/qt_internal.h"

int main(int argc, char** argv) {
  plat::qt::SetArguments(argc, argv);
  return UpdaterMain();
}
