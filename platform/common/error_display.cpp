// The parts of the application object's behaviour that every backend shares.

#include <cctype>
#include <string>

#include "platform/application.h"

namespace plat {

// Adds a final period only when the last byte sorts above '.': "Done" becomes "Done.", while
// "Done." and "Done!" stay. Read unsigned, a UTF-8 tail byte counts as above.
std::string ErrorDisplayText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string TitleFromExecutablePath(const std::string& path) {
  std::string name = path;
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  // Starts at 1 to keep the first letter's case: "/x/MyApp.v2.exe" gives "Myapp".
  for (std::size_t i = 1; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) name[i] = static_cast<char>(std::tolower(c));
  }
  return name;
}

}  // namespace plat
