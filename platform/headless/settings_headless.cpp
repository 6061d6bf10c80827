// The per-user settings store of the headless backend: in memory, with injectable failures.

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/common/settings_value.h"
#include "platform/headless/headless_state.h"
#include "platform/settings.h"

namespace plat {

using headless::EventKind;
using headless::ValueType;
using headless::detail::GetState;
using headless::detail::Log;

// Holds just the key path. The values live in the shared state, so objects opened on the same path
// see each other's writes, and the values outlast the object.
struct RegIniFile::Impl {
  std::string key;
};

RegIniFile::RegIniFile(const std::string& key_path) : impl_(std::make_unique<Impl>()) {
  impl_->key = key_path;
  // Indexing the map inserts an empty key when there is none and leaves the values of an existing
  // one alone.
  GetState().settings[key_path];  // opening creates the key
}

RegIniFile::~RegIniFile() = default;

std::string RegIniFile::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& default_value) {
  auto& state = GetState();
  const std::string subject = impl_->key + "\\" + section + "\\" + ident;
  // A queued fault comes before the lookup, so it fails the call even when the value does not
  // exist; each call uses up one.
  if (!state.read_faults.empty()) {
    const std::string message = state.read_faults.front();
    state.read_faults.pop_front();
    Log(EventKind::SettingsReadFailed, subject, message);
    throw updater::AppError(updater::ErrorKind::kRecord, message);
  }
  std::string result = default_value;
  // Section and ident are looked up with find, so reading a missing value adds no entry and
  // returns the default.
  const auto& key = state.settings[impl_->key];
  if (auto s = key.find(section); s != key.end()) {
    if (auto v = s->second.find(ident); v != s->second.end()) {
      const auto& [type, data] = v->second;
      // A conversion failure is logged, then rethrown unchanged, so the log shows either a read or
      // a failed read.
      try {
        result = SettingsValueText<char>(
            ident, type == ValueType::String || type == ValueType::ExpandString, data);
      } catch (const updater::AppError& e) {
        Log(EventKind::SettingsReadFailed, subject, e.what());
        throw;
      }
    }
  }
  Log(EventKind::SettingsRead, subject, result);
  return result;
}

void RegIniFile::WriteString(const std::string& section, const std::string& ident,
                             const std::string& value) {
  auto& state = GetState();
  const std::string subject = impl_->key + "\\" + section + "\\" + ident;
  // Thrown before the store is touched, so the previous value survives.
  if (!state.write_faults.empty()) {
    const std::string message = state.write_faults.front();
    state.write_faults.pop_front();
    Log(EventKind::SettingsWriteFailed, subject, message);
    throw updater::AppError(updater::ErrorKind::kRecord, message);
  }
  // Creates missing levels and replaces the type with the data: a DWord written here becomes a
  // String.
  state.settings[impl_->key][section][ident] =
      headless::detail::StoredValue{ValueType::String, value};
  Log(EventKind::SettingsWrite, subject, value);
}

}  // namespace plat
