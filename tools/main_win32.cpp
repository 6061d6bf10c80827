// payloadtool's entry point on Windows: the arguments in UTF-16 (any file name, whatever the
// code page), passed on in UTF-8; the messages in the user's UI language. Standard output in
// binary mode, so that unpack and extract to "-" write the decoded bytes as they are. What goes
// to a console is written to it in UTF-16, so that Japanese names and messages show in cmd and
// PowerShell whatever the console's code page; redirected, it stays UTF-8.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"
#include "tools/payloadtool_main.h"
#include "tools/tool_messages.h"

namespace {

// UTF-8 text to a console as UTF-16 (WriteConsoleW), a character cut between two writes held
// back until its last byte comes.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= kFlushAt) WriteOut();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.size() >= kFlushAt) WriteOut();
    return n;
  }
  int sync() override {
    WriteOut();
    return 0;
  }

 private:
  static constexpr std::size_t kFlushAt = 4096;

  // Writes every whole character; keeps the start of one the text ends within.
  void WriteOut() {
    std::size_t whole = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      const auto c = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > back) whole = pending_.size() - back;
      break;
    }
    const std::wstring wide = plat::Utf8ToUtf16(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    for (std::size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const auto n = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
      if (!::WriteConsoleW(console_, wide.data() + at, n, &written, nullptr) || written == 0)
        return;
      at += written;
    }
  }

  HANDLE console_;
  std::string pending_;
};

// Gives `stream` a ConsoleBuffer when `handle` is a console; kept to the end of the process,
// so that what is flushed at exit still reaches it.
void ToConsole(std::ostream& stream, DWORD handle) {
  const HANDLE h = ::GetStdHandle(handle);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return;
  stream.rdbuf(new ConsoleBuffer(h));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ToConsole(std::cout, STD_OUTPUT_HANDLE);
  ToConsole(std::cerr, STD_ERROR_HANDLE);
  tools::SetLanguage(PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE
                         ? tools::Language::kJapanese
                         : tools::Language::kEnglish);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(plat::Utf16ToUtf8(argv[i]));
  const int code = tools::PayloadToolMain(args);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
