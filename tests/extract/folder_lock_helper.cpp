// The other updater of folder_lock_test: a second process working on the same folder.
//   folder_lock_helper update <folder>   updates both targets, stopping in the middle of the commit
//                                        (the first target replaced, the second not yet) to print
//                                        "paused" and wait for a line on stdin
//   folder_lock_helper recover <folder>  runs the recovery a start runs
// Each then prints "done" or the message it failed with, on a line of its own. A folder another
// process has locked is not waited for.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "platform/files.h"
#include "tests/extract/common/faulty_file_ops.h"
#include "tests/extract/two_updaters.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  plat::SetFolderLockPatience(std::chrono::milliseconds(0));
  faults::FaultyFileOps ops(plat::NativeFileOps());
  int renames = 0;
  ops.SetHook([&](int, const char* name) {
    if (std::string(name) != "Rename" || ++renames != 3) return;
    std::printf("paused\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
  });
  std::string failure;
  if (mode == "recover") {
    try {
      plat::RecoverStagedFiles(folder, two_updaters::kTargets, ops);
    } catch (const updater::AppError& e) {
      failure = e.what();
    }
  } else if (mode == "update") {
    failure = two_updaters::Update(folder, ops);
  } else {
    return 2;
  }
  if (!failure.empty()) {
    std::printf("%s\n", failure.c_str());
    return 1;
  }
  std::printf("done\n");
  return 0;
}
