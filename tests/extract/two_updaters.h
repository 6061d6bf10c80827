#pragma once
// What both updaters of folder_lock_test write (this test and folder_lock_helper, the other
// process): the same two targets with the same new contents, so that either one's finished
// update leaves the folder in the one "new" state.

#include <memory>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "platform/files.h"

namespace two_updaters {

inline const std::vector<std::string> kTargets = {"zk_data2.zvk", "zk_ogg2.zvk"};
inline const std::string kNew[] = {std::string(5000, 'A'), std::string(4000, 'B')};

// Stages both targets in `folder` through `ops` and commits them, cleanup included. Returns the
// AppError's text, "" on success.
inline std::string Update(const std::string& folder, plat::FileOps& ops) {
  try {
    std::vector<std::unique_ptr<plat::StagedFile>> staged;
    std::vector<plat::StagedFile*> files;
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
      staged.push_back(std::make_unique<plat::StagedFile>(folder + kTargets[i], ops));
      staged.back()->Write(kNew[i].data(), kNew[i].size());
      files.push_back(staged.back().get());
    }
    plat::CommitStagedFiles(files).Run();
  } catch (const updater::AppError& e) {
    return e.what();
  }
  return "";
}

}  // namespace two_updaters
