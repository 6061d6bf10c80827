#include "install/install_folder_record.h"

#include "platform/settings.h"

namespace install {

std::string ReadInstallFolder() {
  plat::RegIniFile record(kRecordKey);
  return record.ReadString(kRecordSection, kRecordValue, "");
}

void WriteInstallFolder(const std::string& folder) {
  plat::RegIniFile record(kRecordKey);
  record.WriteString(kRecordSection, kRecordValue, folder);
}

}  // namespace install
