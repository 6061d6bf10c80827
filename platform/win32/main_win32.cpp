// The Windows entry point. The program takes no command line; the show state it was started
// with is read from STARTUPINFO by Application::Run.

#include "platform/entry.h"
#include "platform/win32/win32_api.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return UpdaterMain(); }
