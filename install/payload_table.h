#pragma once
// The payloads the updater installs into the game's install folder, in the order they are
// installed: each embedded payload's resource name and the file it becomes.

#include <array>
#include <string>

namespace install {

struct PayloadEntry {
  const char* resource_name;  // raw-data resource of the executable
  const char* target_name;    // file name in the install folder
};

inline constexpr std::array<PayloadEntry, 2> kPayloadTable{{
    {"DAT2", "zk_data2.zvk"},
    {"OGG2", "zk_ogg2.zvk"},
}};

// The target path: the install folder followed directly by the file name. The install folder
// ends with its separator (ReadInstallFolder makes sure of it), so none is added.
inline std::string TargetPath(const std::string& game_dir, const char* target_name) {
  return game_dir + target_name;
}

}  // namespace install
