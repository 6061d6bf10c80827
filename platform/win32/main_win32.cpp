// The Windows entry point. The program takes no command line; the show state it was started
// with is read from STARTUPINFO by Application::Run.
//
// The executable's entry (the linker's -e, platform/win32/CMakeLists.txt) is UpdaterEntry, not
// the C runtime's WinMainCRTStartup: the program runs elevated, and before anything else it
// takes the folder it was started from out of the search for DLLs (docs/windows.md). Before
// that, from the loader on, the executable's load configuration (_load_config_used) tells the
// loader to resolve the imports of the DLLs it imports from System32 alone.

#include <cstddef>
#include <cstdint>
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

}  // namespace

// The executable's load configuration, as far as its DependentLoadFlags: the leading part of
// IMAGE_LOAD_CONFIG_DIRECTORY32/64 (the toolchain's winnt.h predates the field, which was
// Reserved1). Size says how much of it there is; the loader reads no field beyond it. It ends
// before the SafeSEH handler table, which this program does not have.
struct UpdaterLoadConfiguration {
  std::uint32_t size = 0;
  std::uint32_t time_date_stamp = 0;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  std::uint32_t global_flags_clear = 0;
  std::uint32_t global_flags_set = 0;
  std::uint32_t critical_section_default_timeout = 0;
  std::uintptr_t de_commit_free_block_threshold = 0;
  std::uintptr_t de_commit_total_free_threshold = 0;
  std::uintptr_t lock_prefix_table = 0;
  std::uintptr_t maximum_allocation_size = 0;
  std::uintptr_t virtual_memory_threshold = 0;
#ifdef _WIN64
  std::uintptr_t process_affinity_mask = 0;
  std::uint32_t process_heap_flags = 0;
#else
  std::uint32_t process_heap_flags = 0;
  std::uintptr_t process_affinity_mask = 0;
#endif
  std::uint16_t csd_version = 0;
  std::uint16_t dependent_load_flags = 0;
  std::uintptr_t edit_list = 0;
  std::uintptr_t security_cookie = 0;
};
static_assert(offsetof(UpdaterLoadConfiguration, dependent_load_flags) ==
              (sizeof(void*) == 8 ? 78 : 54));
static_assert(sizeof(UpdaterLoadConfiguration) == (sizeof(void*) == 8 ? 96 : 64));

// The linker makes the symbol _load_config_used the executable's load configuration directory.
// DependentLoadFlags: the DLLs that the imported DLLs import, and those they load while they
// initialise, are looked for in System32 alone, before any code of ours runs.
extern "C" {
extern const UpdaterLoadConfiguration _load_config_used;
__attribute__((used)) const UpdaterLoadConfiguration _load_config_used = {
    .size = sizeof(UpdaterLoadConfiguration),
    .dependent_load_flags = static_cast<std::uint16_t>(kSearchSystem32),
};
}

namespace {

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

// DLLs that system DLLs load by bare name on demand (themes, window composition, version
// records, image blending, the crypto and property-store helpers), none of them KnownDLLs. Loaded
// here from System32 by full path, each is in the process before anything could ask for it by
// name, so later loads by name find it loaded; this also covers a Windows 7 without KB2533623,
// where the restriction above leaves the program's folder in the search. A DLL that a system
// lacks is skipped.
void PreloadSystemDlls() {
  static const wchar_t* const kNames[] = {L"uxtheme.dll",     L"dwmapi.dll",    L"version.dll",
                                          L"msimg32.dll",     L"cryptbase.dll", L"propsys.dll",
                                          L"textshaping.dll", L"winmm.dll"};
  wchar_t path[MAX_PATH];
  const UINT folder = GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH - 20) return;
  for (const wchar_t* name : kNames) {
    UINT at = folder;
    path[at++] = L'\\';
    for (const wchar_t* c = name; *c != L'\0';) path[at++] = *c++;
    path[at] = L'\0';
    // LOAD_WITH_ALTERED_SEARCH_PATH: what the DLL imports is looked for in its own folder,
    // System32, first.
    LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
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
  // Nothing reads the load configuration but the loader: this reference keeps the linker from
  // dropping it with the unused data.
  asm volatile("" : : "r"(&_load_config_used));
  RestrictDllSearch();
  PreloadSystemDlls();
  return WinMainCRTStartup();
}

// What an exception that nothing catches ends in. The library's default prints the demangled
// type name to a console this windowed program does not have, and brings in the whole demangler
// (about a sixth of the executable); ending the process is all that is left to do.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return updater::UpdaterMain(); }
