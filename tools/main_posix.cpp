// payloadtool's entry point on POSIX: the arguments are bytes, taken as they are.

#include <string>
#include <vector>

#include "tools/payloadtool_main.h"

int main(int argc, char** argv) {
  return tools::PayloadToolMain(std::vector<std::string>(argv + 1, argv + argc));
}
