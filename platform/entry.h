#pragma once
// The program's entry point, called by each backend's main function.

namespace updater {

// Runs the updater: single-instance check, forms, message loop. Returns the exit code.
int UpdaterMain();

}  // namespace updater
