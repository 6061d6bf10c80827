#include "install/install_folder_record.h"

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace install {

std::string ReadInstallFolder() {
  std::string folder;
  {
    plat::RegIniFile record(kRecordKey);
    folder = record.ReadString(kRecordSection, kRecordValue, "");
  }
  if (folder.empty()) return folder;
  // File names are appended to the folder as they are: without its separator they would run
  // into the folder's name and land beside it. '/' separates folders on every system.
  if (folder.back() != plat::PathDelimiter() && folder.back() != '/') {
    folder += plat::PathDelimiter();
  }
  if (!plat::FileExists(folder + kInstallMarkerFile)) return "";
  return folder;
}

void WriteInstallFolder(const std::string& folder) {
  plat::RegIniFile record(kRecordKey);
  record.WriteString(kRecordSection, kRecordValue, folder);
}

}  // namespace install
