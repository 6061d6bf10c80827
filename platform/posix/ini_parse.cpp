// The text half of the INI settings store (see ini_parse.h).

#include "platform/posix/ini_parse.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::ini {

namespace {

// Turns the contents of a settings file into Line records, and a value back into quoted text.
// SplitLines cuts at '\n' and hands each piece to ParseLine, which trims and classifies it and
// decodes a quoted value through Unquote. Escape is the inverse for values, emitting just the
// forms Unquote accepts. No state is kept between lines: a line that fits no form keeps its text
// and stays kOther.
constexpr std::string_view kBlanks = " \t\r";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text inside a quoted value (`s` starts at the opening quote), or nullopt when the quote
// is not closed, an escape is unknown or anything but blanks follows the closing quote.
std::optional<std::string> Unquote(std::string_view s) {
  std::string out;
  std::size_t i = 1;
  for (;; ++i) {
    if (i >= s.size()) return std::nullopt;
    const char c = s[i];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        // Both digits must lie inside `s` before they are read; "\x41" gives 4 * 16 + 1 = 65, 'A'.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // A comment after the closing quote also fails here, so the whole line is then ignored.
  if (!Trim(s.substr(i + 1)).empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Bytes outside A-Z pass unchanged, so UTF-8 names must match exactly and the locale plays no
    // part.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Escape(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up are not negative and taken for control bytes. A newline
  // (0x0A) becomes "\x0A", which keeps the value on one line.
  for (unsigned char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Line ParseLine(std::string text) {
  Line line;
  line.text = std::move(text);
  // `body` points into line.text, so the text is moved there first and must not change while the
  // views are in use.
  const std::string_view body = Trim(line.text);
  if (body.empty() || body[0] == ';' || body[0] == '#') return line;
  if (body[0] == '[') {
    if (body.back() != ']') return line;
    line.kind = Line::kSection;
    line.name = std::string(Trim(body.substr(1, body.size() - 2)));
    return line;
  }
  // The first '=' divides the line: "a=b=c" is name "a" with value "b=c".
  const auto eq = body.find('=');
  if (eq == std::string_view::npos) return line;
  const std::string_view name = Trim(body.substr(0, eq));
  const std::string_view raw = Trim(body.substr(eq + 1));
  if (name.empty()) return line;
  if (!raw.empty() && raw[0] == '"') {
    auto value = Unquote(raw);
    if (!value) return line;  // malformed: ignored
    line.value = std::move(*value);
  } else if (raw.starts_with("hex:") || raw.starts_with("dword:")) {
    line.is_string = false;
    line.value = std::string(raw.substr(raw.find(':') + 1));
  } else {
    line.value = std::string(raw);
  }
  // Set last, so that each early return above leaves the line kOther.
  line.kind = Line::kValue;
  line.name = std::string(name);
  return line;
}

std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    lines.push_back(ParseLine(data.substr(start, end - start)));
    // Steps over the '\n'. A final '\n' therefore adds no empty line, and empty data gives no
    // lines.
    start = end + 1;
  }
  return lines;
}

}  // namespace plat::ini
