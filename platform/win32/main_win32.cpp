// The Windows entry point. The program takes no command line; the show state it was started
// with is read from STARTUPINFO by Application::Run.
//
// The executable's entry (the linker's -e, platform/win32/CMakeLists.txt) is UpdaterEntry, not
// the C runtime's WinMainCRTStartup: the program runs elevated, and before anything else it
// takes the folder it was started from out of the search for DLLs (docs/windows.md).

#include <cstdlib>

#include "platform/entry.h"
#include "platform/win32/win32_api.h"

// mingw-w64's entry for a GUI program, the linker's default one; in the runtime object that
// -municode links (crt2u.o) it calls wWinMain. It sets up the C and C++ runtimes, runs the
// static constructors, calls wWinMain and ends the process with its result.
extern "C" int WinMainCRTStartup();

namespace {

// LoadLibraryEx's flag, also taken by SetDefaultDllDirectories: System32 only.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// From here on, a DLL that is loaded by name (by this program, or by a system DLL on its
// behalf: a theme, an input method, a shell extension) comes from System32 alone, not from the
// program's folder, the working directory or PATH. The program is started from a download
// folder, where a web page can leave a DLL named like a system one. DLLs loaded by full path,
// and those the manifest's activation context redirects to WinSxS (Common Controls 6), are
// unaffected.
//
// SetDefaultDllDirectories is looked up rather than imported: an import of it would keep the
// program from starting on a Windows 7 without update KB2533623. kernel32 is in every process
// from its start, so GetModuleHandleW loads nothing.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel32 ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  auto set_default_dll_directories =
      reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(found));
  if (set_default_dll_directories && set_default_dll_directories(kSearchSystem32)) return;
  // Without it (a Windows 7 or Vista not updated): this takes the working directory out of the
  // search, and nothing more. The program's own folder is still searched first for any DLL
  // that is not one of the KnownDLLs (System32's protected set), and then System32, the
  // Windows folder and PATH.
  SetDllDirectoryW(L"");
}

}  // namespace

// The first of the program's code to run: the loader calls it once the imported DLLs are
// loaded, before the C runtime has started, so it uses nothing of the runtime. The DLLs of the
// import table are resolved before it, which is why the executable imports only DLLs that
// Windows takes from System32 (KnownDLLs) or WinSxS (tests/wine/check_pe.sh).
//
// The runtime's TLS callbacks run earlier still (at the process's start they reset the
// floating-point unit and set up the lock of the runtime's thread-exit cleanup), but they load
// no DLL, so moving the restriction into a TLS callback of our own would gain nothing.
extern "C" int UpdaterEntry() {
  RestrictDllSearch();
  return WinMainCRTStartup();
}

// What an exception that nothing catches ends in. The library's default prints the demangled
// type name to a console this windowed program does not have, and brings in the whole demangler
// (about a sixth of the executable); ending the process is all that is left to do.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return updater::UpdaterMain(); }
