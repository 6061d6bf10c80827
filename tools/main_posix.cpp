// payloadtool's entry point on POSIX: the arguments are bytes, taken as they are; the messages
// in the language of the user's locale.

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/payloadtool_main.h"
#include "tools/tool_messages.h"

int main(int argc, char** argv) {
  tools::SetLanguage(tools::LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                               std::getenv("LANG")));
  return tools::PayloadToolMain(std::vector<std::string>(argv + 1, argv + argc));
}
