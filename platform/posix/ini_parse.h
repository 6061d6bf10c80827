#pragma once
// The text half of the INI settings store: splitting a file into lines and reading each one,
// and writing a value so that reading gives it back. No file access here, so that anything a
// settings file may hold can be fed to it directly (the file format is described at the top of
// ini_settings.cpp).

#include <string>
#include <string_view>
#include <vector>

namespace plat::ini {

// One line of the file as the store understands it.
struct Line {
  std::string text;  // exactly as in the file, without its '\n'
  enum Kind { kOther, kSection, kValue } kind = kOther;
  std::string name;   // section or value name
  std::string value;  // kValue: the string (unescaped), or the data after "hex:" / "dword:"
  bool is_string = true;
};

// `s` without the blanks (' ', '\t', '\r') at either end.
std::string_view Trim(std::string_view s);

// ASCII case-insensitive equality, as section and value names compare.
bool EqualsNoCase(std::string_view a, std::string_view b);

// `value` as the quoted, escaped text of a value line; ParseLine("name=" + Escape(v)) reads v
// back exactly, whatever bytes it holds.
std::string Escape(const std::string& value);

// Reads one line (without its '\n'). A line the store does not understand is kOther.
Line ParseLine(std::string text);

// The lines of a file's contents, split at '\n'; a last line without '\n' is a line too.
std::vector<Line> SplitLines(const std::string& data);

}  // namespace plat::ini
