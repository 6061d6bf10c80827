#pragma once
// One Unicode code point appended to a UTF-8 string: how the tools turn the UTF-16 names of
// resources and the UCS-2, UTF-16 and UCS-4 strings of certificates into text.

#include <cstdint>
#include <string>

namespace updater {

// `c` is at most 0x10FFFF. A surrogate is written as its own three bytes: callers that read
// UTF-16 pair or replace them first.
inline void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace updater
