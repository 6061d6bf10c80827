// What a failed file operation reports (FileOps::Status), and the calls that FileOps builds from
// the others, for every OS alike; only the OS's text for an error number (OsErrorText) comes
// from the backend.

#include <string>
#include <utility>

#include "platform/file_ops.h"

namespace plat {

using Status = FileOps::Status;

Status Status::FromOs(Code code, const char* operation, std::string path, int os_error,
                      std::string to) {
  Status status(code);
  status.operation_ = operation;
  status.path_ = std::move(path);
  status.to_ = std::move(to);
  status.os_error_ = os_error;
  return status;
}

Status Status::Refused(Code code, const char* operation, std::string path, const char* note) {
  Status status(code);
  status.operation_ = operation;
  status.path_ = std::move(path);
  status.note_ = note;
  return status;
}

Status Status::OnPath(std::string path) const {
  Status status = *this;
  if (status.path_.empty()) status.path_ = std::move(path);
  return status;
}

std::string Status::Describe() const {
  if (ok() || operation_ == nullptr) return std::string();
  std::string text = operation_;
  if (!path_.empty()) text += " '" + path_ + "'";
  if (!to_.empty()) text += " to '" + to_ + "'";
  text += ": ";
  if (note_ != nullptr) return text + note_;
  return text + OsErrorText(os_error_) + " (error " + std::to_string(os_error_) + ")";
}

Status FileOps::ReadSmallFile(const std::string& path, std::size_t limit, std::string* contents) {
  contents->clear();
  return ReadFile(path, limit, [contents](const char* data, std::size_t count) {
    contents->append(data, count);
  });
}

}  // namespace plat
