// The Windows entry point. The program takes no command line; the show state it was started
// with is read from STARTUPINFO by Application::Run.

#include <cstdlib>

#include "platform/entry.h"
#include "platform/win32/win32_api.h"

// What an exception that nothing catches ends in. The library's default prints the demangled
// type name to a console this windowed program does not have, and brings in the whole demangler
// (about a sixth of the executable); ending the process is all that is left to do.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return updater::UpdaterMain(); }
