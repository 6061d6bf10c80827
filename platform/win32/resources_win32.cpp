// Raw-data (RT_RCDATA) resources of the executable, by name.

#include "platform/resources.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace plat {

std::optional<std::span<const std::uint8_t>> FindRawResource(const std::string& name) {
  const std::wstring wname = Utf8ToUtf16(name);
  HRSRC info = FindResourceW(nullptr, wname.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!info) return std::nullopt;
  HGLOBAL handle = LoadResource(nullptr, info);
  const void* data = handle ? LockResource(handle) : nullptr;
  if (!data) return std::nullopt;
  // Resources of the executable stay mapped for the life of the process.
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data),
                                       SizeofResource(nullptr, info));
}

}  // namespace plat
