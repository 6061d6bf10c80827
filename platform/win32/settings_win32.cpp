// The settings object over HKEY_CURRENT_USER\<key>: sections are subkeys, values are strings.

#include <string_view>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/common/settings_value.h"
#include "platform/settings.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace plat {

// Keeps string settings in the registry: one key is opened for the object's lifetime, and each
// read or write opens the section's subkey under it and closes it again before leaving. A failed
// open is remembered as a null key instead of being reported at once. Reads then answer with the
// caller's default, while writes throw AppError. Strings cross between UTF-8 and UTF-16 at this
// boundary.
struct RegIniFile::Impl {
  HKEY key = nullptr;  // nullptr when the key could be neither opened nor created
};

RegIniFile::RegIniFile(const std::string& key_path) : impl_(std::make_unique<Impl>()) {
  const std::wstring path = Utf8ToUtf16(key_path);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    impl_->key = key;
  }
}

RegIniFile::~RegIniFile() {
  if (impl_->key) RegCloseKey(impl_->key);
}

std::string RegIniFile::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& default_value) {
  // A missing key, section or value, or a failed query, yields default_value; none of these is
  // reported to the caller.
  if (!impl_->key) return default_value;
  const std::wstring wsection = Utf8ToUtf16(section);
  const std::wstring wident = Utf8ToUtf16(ident);
  HKEY sub = nullptr;
  if (RegOpenKeyExW(impl_->key, wsection.c_str(), 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS)
    return default_value;
  std::string result = default_value;
  DWORD type = 0, size = 0;
  // With no buffer this call only asks for the size in bytes; a missing value fails here and skips
  // the loop.
  LSTATUS status = RegQueryValueExW(sub, wident.c_str(), nullptr, &type, nullptr, &size);
  std::vector<wchar_t> buf;
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    // The value may grow between two calls. buf keeps a spare NUL: the data need not end in one.
    buf.assign(size / sizeof(wchar_t) + 2, L'\0');
    // Offers one unit less than buf holds, so the last NUL is never overwritten: for 10 bytes, buf
    // has 7 units and 12 bytes are offered. On ERROR_MORE_DATA size holds the new need, and the
    // loop sizes buf again.
    size = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
    status = RegQueryValueExW(sub, wident.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buf.data()), &size);
    if (status != ERROR_MORE_DATA) break;
  }
  if (status == ERROR_SUCCESS) {
    // Every unit the data touches (an odd last byte too).
    const std::wstring_view data(buf.data(), (size + 1) / sizeof(wchar_t));
    try {
      result = Utf16ToUtf8(
          SettingsValueText<wchar_t>(ident, type == REG_SZ || type == REG_EXPAND_SZ, data));
    } catch (...) {
      // sub is a raw handle, so it must be closed by hand before the exception goes on.
      RegCloseKey(sub);
      throw;
    }
  }
  RegCloseKey(sub);
  return result;
}

void RegIniFile::WriteString(const std::string& section, const std::string& ident,
                             const std::string& value) {
  const std::wstring wsection = Utf8ToUtf16(section);
  const std::wstring wident = Utf8ToUtf16(ident);
  const std::wstring wvalue = Utf8ToUtf16(value);
  HKEY sub = nullptr;
  if (!impl_->key ||
      RegCreateKeyExW(impl_->key, wsection.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &sub, nullptr) != ERROR_SUCCESS) {
    throw updater::AppError(updater::ErrorKind::kRecord,
                            msg::Format(msg::kKeyCreateFailed, section));
  }
  // REG_SZ data counts its terminator, in bytes: "ab" is stored as 6.
  const DWORD bytes = static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t));
  LSTATUS status = RegSetValueExW(sub, wident.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(wvalue.c_str()), bytes);
  // Closed before the status is looked at, so that the throw below leaves no handle open.
  RegCloseKey(sub);
  if (status != ERROR_SUCCESS)
    throw updater::AppError(updater::ErrorKind::kRecord, msg::Format(msg::kValueSetFailed, ident));
}

}  // namespace plat
