#pragma once
// payloadtool's command line, behind each OS's entry point (main_posix.cpp, main_win32.cpp).

#include <string>
#include <vector>

namespace tools {

// Runs the command that `args` (the arguments after the program's name, in UTF-8) ask for and
// returns the process exit code.
int PayloadToolMain(const std::vector<std::string>& args);

}  // namespace tools
