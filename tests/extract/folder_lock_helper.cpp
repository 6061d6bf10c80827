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

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  const std::vector<std::string> targets = {"zk_data2.zvk", "zk_ogg2.zvk"};
  const std::string bytes[] = {std::string(5000, 'A'), std::string(4000, 'B')};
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
  try {
    if (mode == "recover") {
      plat::RecoverStagedFiles(folder, targets, ops);
    } else if (mode == "update") {
      std::vector<std::unique_ptr<plat::StagedFile>> staged;
      std::vector<plat::StagedFile*> files;
      for (std::size_t i = 0; i < 2; ++i) {
        staged.push_back(std::make_unique<plat::StagedFile>(folder + targets[i], ops));
        staged.back()->Write(bytes[i].data(), bytes[i].size());
        files.push_back(staged.back().get());
      }
      plat::CommitStagedFiles(files).Run();
    } else {
      return 2;
    }
  } catch (const updater::AppError& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  std::printf("done\n");
  return 0;
}
