#pragma once
// One Unicode code point appended to a UTF-8 string: how the tools turn the UTF-16 names of
// resources and the UCS-2, UTF-16 and UCS-4 strings of certificates into text.

#include <cstdint>
#include <string>
#include <string_view>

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

// The code points of `text` read as UTF-8, each passed to `f`: a byte that does not start a
// sound sequence (overlong, a surrogate, past U+10FFFF, cut short) is U+FFFD, and reading goes
// on at the next byte.
template <typename F>
void ForEachCodePoint(std::string_view text, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    std::size_t len = b < 0x80                ? 1
                      : b >= 0xC2 && b < 0xE0 ? 2
                      : b >= 0xE0 && b < 0xF0 ? 3
                      : b >= 0xF0 && b < 0xF5 ? 4
                                              : 0;
    std::uint32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool sound = len != 0 && i + len <= n;
    for (std::size_t k = 1; sound && k < len; ++k) {
      sound = (p[i + k] & 0xC0) == 0x80;
      c = c << 6 | (p[i + k] & 0x3F);
    }
    sound = sound && !(len == 3 && c < 0x800) && !(len == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
            !(c >= 0xD800 && c < 0xE000);
    if (!sound) {
      f(std::uint32_t{0xFFFD});
      ++i;
    } else {
      f(c);
      i += len;
    }
  }
}

// `text` as sound UTF-8: what ForEachCodePoint reads, written again.
inline std::string ValidUtf8(std::string_view text) {
  std::string out;
  ForEachCodePoint(text, [&](std::uint32_t c) { AppendUtf8(out, c); });
  return out;
}

// A code point that must not reach a terminal or a log as it is: the C0 and C1 controls, DEL,
// and the controls that turn the direction of the text around it (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), with which a name can show as another.
inline bool IsControl(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Appends `c` as the \XX (upper-case hexadecimal) of each of its UTF-8 bytes: how a control is
// shown in text meant for people.
inline void AppendEscapedBytes(std::string& out, std::uint32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  AppendUtf8(bytes, c);
  for (const char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    out += '\\';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
}

}  // namespace updater
