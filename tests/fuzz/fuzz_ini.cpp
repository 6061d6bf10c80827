// Reads arbitrary bytes as the settings store's INI file (a file the user may edit by hand).
// Splitting into lines must keep every byte (the store rewrites a file from its lines, and all
// but the line it sets must stay as they were), and every value read must survive being
// written back: ParseLine of the line the store would write gives the same name and value.
// The input as a whole is also written as a value and read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/ini_parse.h"

namespace {

// The line the store writes for `name` = `value`, read back, must be that value.
void CheckRoundTrip(const std::string& name, const std::string& value) {
  const plat::ini::Line line = plat::ini::ParseLine(name + "=" + plat::ini::Escape(value));
  if (line.kind != plat::ini::Line::kValue || !line.is_string || line.name != name ||
      line.value != value) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (const plat::ini::Line& line : plat::ini::SplitLines(text)) {
    if (line.text.find('\n') != std::string::npos) std::abort();
    joined += line.text + "\n";
    if (line.kind == plat::ini::Line::kValue && line.is_string)
      CheckRoundTrip(line.name, line.value);
  }
  if (joined != text && joined != text + "\n") std::abort();  // bytes lost or added
  CheckRoundTrip("GameDir", text);
  return 0;
}
