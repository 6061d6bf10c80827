#pragma once
// Conversions between the program's UTF-8 strings and the UTF-16 strings of the wide Windows
// APIs. Invalid sequences become U+FFFD; nothing fails.

#include <string>
#include <string_view>

namespace plat {

std::wstring Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::wstring_view utf16);

}  // namespace plat
