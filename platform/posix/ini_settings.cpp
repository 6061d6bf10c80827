// The per-user settings store on Linux: one INI file per key, standing in for the registry.
//
// Where: the key "Software\QUILBO" is the file named after its last component,
// $XDG_CONFIG_HOME/QUILBO.ini ($HOME/.config/QUILBO.ini when XDG_CONFIG_HOME is unset, empty or
// relative). A section is a "[name]" block, a value a "name=value" line in it.
//
// File format, as this store writes and reads it:
//   ; comment          lines starting with ';' or '#' (after blanks) are comments
//   [Q7_FENRO]         section header; section and value names compare ASCII case-insensitively
//   GameDir="/home/a b/ゲーム/"
// Values are written in double quotes, with '\' and '"' escaped as "\\" and "\"" and every
// control byte (below 0x20, and 0x7F) as "\xHH"; all other bytes, UTF-8 included, are written
// as they are. So any path round-trips exactly: blanks at either end, ';', '#', '=', quotes,
// backslashes, non-ASCII. Reading also accepts "\n", "\r", "\t" and "\0" escapes, and an
// unquoted value (hand edited), which is taken with the blanks around it removed. A value
// whose unquoted text starts with "hex:" or "dword:" is binary or numeric data, not a string,
// like the registry's other value types. Lines that are none of these (an unterminated quote,
// a line without '=' ...) are ignored, and kept as they are when the file is rewritten. The
// first of several equal names wins.
//
// Writing rewrites the whole file atomically: the new contents go to a temporary file in the
// same folder, which is flushed to the disk and renamed over the file (WriteDurably, the rule
// the staged files' commit record follows too); every other line of the file stays byte for
// byte as it was.

#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/common/durable_write.h"
#include "platform/common/settings_value.h"
#include "platform/file_ops.h"
#include "platform/posix/file_ops_posix.h"
#include "platform/posix/ini_parse.h"
#include "platform/settings.h"

namespace plat {

namespace {

using ini::EqualsNoCase;
using ini::Escape;
using ini::Line;
using ini::ParseLine;
using ini::SplitLines;
using ini::Trim;

std::filesystem::path ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    return std::filesystem::path(pw->pw_dir) / ".config";
  }
  return std::filesystem::path("/tmp");
}

std::string FileNameOfKey(const std::string& key_path) {
  std::string_view key = key_path;
  while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.remove_suffix(1);
  if (auto sep = key.find_last_of("\\/"); sep != std::string_view::npos) key.remove_prefix(sep + 1);
  return std::string(key.empty() ? "settings" : key) + ".ini";
}

// The record's file operations: those of this OS, except that the file is read through a
// symbolic link (a user's dotfile manager may have put one there), and that a new file is the
// user's alone (0600: it holds their paths), while a replaced one keeps its owner, group and
// mode (root writing a user's record, through a link say, must not make it root's).
FileOps& RecordFileOps() {
  static const std::unique_ptr<FileOps> ops =
      MakePosixFileOps({.read_through_links = true, .new_file_mode = 0600, .keep_owner = true});
  return *ops;
}

// A record is a few lines; a file much larger than any record could be is read as unreadable
// (and so never rewritten), rather than taken into memory whole.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Reads the whole regular file at `path`. nullopt when it is missing; `readable` is false when
// it exists and cannot be read as a regular file, or is larger than kMaxFileSize. Never blocks
// on something else at that path (a FIFO).
std::optional<std::string> ReadFile(const std::filesystem::path& path, bool& readable) {
  std::string data;
  const FileOps::Status status = RecordFileOps().ReadSmallFile(path.string(), kMaxFileSize, &data);
  readable = status.ok() || status == FileOps::Status::kNotFound;
  if (!status.ok()) return std::nullopt;
  return data;
}

}  // namespace

struct RegIniFile::Impl {
  std::filesystem::path folder;
  std::filesystem::path file;
};

RegIniFile::RegIniFile(const std::string& key_path) : impl_(std::make_unique<Impl>()) {
  impl_->folder = ConfigFolder();
  impl_->file = impl_->folder / FileNameOfKey(key_path);
  // Opening creates the key: here, the folder the file lives in. A failure is not reported.
  std::error_code ignored;
  std::filesystem::create_directories(impl_->folder, ignored);
}

RegIniFile::~RegIniFile() = default;

std::string RegIniFile::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& default_value) {
  bool readable = true;
  const auto data = ReadFile(impl_->file, readable);
  // A missing or unreadable file is a key that cannot be opened: the default.
  if (!data) return default_value;
  bool in_section = false;
  for (const Line& line : SplitLines(*data)) {
    if (line.kind == Line::kSection) {
      in_section = EqualsNoCase(line.name, section);
    } else if (in_section && line.kind == Line::kValue && EqualsNoCase(line.name, ident)) {
      return SettingsValueText<char>(ident, line.is_string, line.value);
    }
  }
  return default_value;
}

void RegIniFile::WriteString(const std::string& section, const std::string& ident,
                             const std::string& value) {
  std::error_code ec;
  std::filesystem::create_directories(impl_->folder, ec);
  if (ec || !std::filesystem::is_directory(impl_->folder, ec)) {
    throw updater::AppError(updater::ErrorKind::kRecord,
                            msg::Format(msg::kKeyCreateFailed, section));
  }
  const updater::AppError write_failed(updater::ErrorKind::kRecord,
                                       msg::Format(msg::kValueSetFailed, ident));

  bool readable = true;
  const auto old_data = ReadFile(impl_->file, readable);
  // The other contents of a file that cannot be read would be lost: leave it alone.
  if (!readable) throw write_failed;
  std::vector<Line> lines = old_data ? SplitLines(*old_data) : std::vector<Line>{};

  const std::string value_line = ident + "=" + Escape(value);
  // Find the section (first of its name) and the value in it, or where the value would go.
  std::optional<std::size_t> section_at, value_at, last_in_section;
  bool in_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == Line::kSection) {
      in_section = !section_at && EqualsNoCase(line.name, section);
      if (in_section) section_at = last_in_section = i;
    } else if (in_section) {
      if (!Trim(line.text).empty()) last_in_section = i;
      if (!value_at && line.kind == Line::kValue && EqualsNoCase(line.name, ident)) value_at = i;
    }
  }
  if (value_at) {
    lines[*value_at].text = value_line;
  } else if (section_at) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*last_in_section + 1),
                 ParseLine(value_line));
  } else {
    if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(ParseLine(""));
    lines.push_back(ParseLine("[" + section + "]"));
    lines.push_back(ParseLine(value_line));
  }
  std::string data;
  for (const Line& line : lines) data += line.text + "\n";

  // The replacement is written beside the file and renamed over it: the file is always either
  // the old one or the new one, never half written. A file that is a symbolic link (a user's
  // dotfile manager) is replaced where the link points, and the link stays.
  std::filesystem::path target = impl_->file;
  if (std::filesystem::is_symlink(target, ec)) {
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) throw write_failed;
  }
  FileOps& ops = RecordFileOps();
  const std::string path = target.string();
  const std::string folder = path.substr(0, ops.NameStart(path));
  const std::string name = path.substr(folder.size());
  const FileOps::Status written = WriteDurably(ops, folder, name, name, path, data);
  if (!written.ok()) {
    throw updater::AppError(updater::ErrorKind::kRecord, write_failed.what(), written.Describe());
  }
}

}  // namespace plat
