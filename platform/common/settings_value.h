#pragma once
// The rule by which every settings store reads a value as text, as the registry-backed settings
// object does: one rule for the registry, the INI store and the headless store.

#include <string>
#include <string_view>

#include "common/app_error.h"
#include "common/messages.h"

namespace plat {

// The text of the value `ident`, held as `data` (in the store's own characters: UTF-8 bytes, or
// UTF-16 units in the registry), that is a string value when `is_string`. A value with no data
// reads as "" whatever its type; a string reads as its text cut at its first NUL (its data need
// not end in one); a value of any other type, with data, fails with AppError(ErrorKind::kRecord,
// msg::Format(msg::kInvalidDataType, ident)).
template <typename Char>
std::basic_string<Char> SettingsValueText(const std::string& ident, bool is_string,
                                          std::basic_string_view<Char> data) {
  if (data.empty()) return {};
  if (!is_string) {
    throw updater::AppError(updater::ErrorKind::kRecord, msg::Format(msg::kInvalidDataType, ident));
  }
  return std::basic_string<Char>(data.substr(0, data.find(Char(0))));
}

}  // namespace plat
