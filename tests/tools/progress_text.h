#pragma once
// Progress output with its estimates taken out, so that tests can compare it exactly.

#include <cctype>
#include <string>
#include <string_view>

namespace tools_test {

// `text` without its ", about N s left" and ", about N min left" parts (N digits). Written by
// hand rather than with <regex>, which GCC 12 warns about under the sanitizers.
inline std::string WithoutTimeLeft(const std::string& text) {
  constexpr std::string_view kStart = ", about ";
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t found = text.find(kStart, at);
    if (found == std::string::npos) break;
    std::size_t end = found + kStart.size();
    const std::size_t digits = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    std::size_t unit = 0;
    if (end > digits) {
      for (std::string_view u : {" s left", " min left"}) {
        if (text.compare(end, u.size(), u) == 0) unit = u.size();
      }
    }
    if (unit == 0) {  // not an estimate: kept as it is
      out.append(text, at, end - at);
      at = end;
      continue;
    }
    out.append(text, at, found - at);
    at = end + unit;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace tools_test
