// A DLL that tests/wine/planted_dll_test.sh plants beside updater.exe under the names of system
// DLLs. When a process loads it, it writes a marker file beside itself, its own file name with
// ".loaded" added ("version.dll.loaded"), holding the path of the program that loaded it
// (UTF-16). It exports nothing of the DLL it
// poses as; a program that loaded it would find none of that DLL's functions.
//
// Probe is for rundll32 (DLL,Probe): the test loads the DLL on purpose first, to show that this
// build of it loads and writes its marker.

#include <windows.h>

static void WriteMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  lstrcpyW(path + n, L".loaded");

  wchar_t loader[MAX_PATH];
  DWORD len = GetModuleFileNameW(NULL, loader, MAX_PATH);
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, loader, len * sizeof(wchar_t), &written, NULL);
  CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
  return TRUE;
}

__declspec(dllexport) void CALLBACK Probe(HWND window, HINSTANCE instance, LPSTR args, int show) {
  (void)window;
  (void)instance;
  (void)args;
  (void)show;
}
