#pragma once
// The per-user settings store, with the semantics of the registry-backed settings object.

#include <memory>
#include <string>

namespace plat {

// A settings object over one per-user key, e.g. "Software\\QUILBO". Opening creates the key when
// it is missing (an open that fails is not reported; later reads give their defaults). Sections
// are subkeys of the key. Create one per use; it holds nothing between uses.
class RegIniFile {
 public:
  explicit RegIniFile(const std::string& key_path);
  ~RegIniFile();
  RegIniFile(const RegIniFile&) = delete;
  RegIniFile& operator=(const RegIniFile&) = delete;

  // The text of value `ident` in `section`, cut at its first NUL; `default_value` when the
  // section or the value does not exist. A value with no data reads as "" whatever its type.
  // A value of another type than a string, with data, fails with msg::kInvalidDataType.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& default_value);

  // Stores `value` as a string, replacing any earlier value; creates the section if needed.
  // Fails with msg::kKeyCreateFailed (section) or msg::kValueSetFailed (ident). The stored
  // record is never left half written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
