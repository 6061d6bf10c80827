#pragma once
// The install folder record: the per-user value where the game's installer leaves its folder,
// and where the install folder dialog writes the folder the user pointed out. Each read or write
// opens its own settings object and releases it at the end.

#include <string>

namespace install {

inline constexpr const char* kRecordKey = "Software\\QUILBO";
inline constexpr const char* kRecordSection = "Q7_FENRO";
inline constexpr const char* kRecordValue = "GameDir";

// The file whose presence identifies the game's install folder.
inline constexpr const char* kInstallMarkerFile = "zk_data.zvk";

// The recorded install folder, ending with the path separator, or "" when none is recorded.
// A recorded folder without its final separator (edited by hand) gets one here; the record
// itself is left as it is. A recorded folder that does not hold the marker file (the game was
// moved or removed) reads as "", like an absent record, so that the user is asked again.
// Fails with the settings store's messages (a value that is not a string).
std::string ReadInstallFolder();

// Records `folder` as the install folder, replacing any earlier value. Fails with the settings
// store's messages; a failed write leaves the record as it was.
void WriteInstallFolder(const std::string& folder);

}  // namespace install
