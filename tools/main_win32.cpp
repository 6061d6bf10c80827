// payloadtool's entry point on Windows: the arguments in UTF-16 (any file name, whatever the
// code page), passed on in UTF-8; standard output in binary mode, so that unpack and extract
// to "-" write the decoded bytes as they are.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"
#include "tools/payloadtool_main.h"

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(plat::Utf16ToUtf8(argv[i]));
  return tools::PayloadToolMain(args);
}
