/*
 * Reads DPI values and scales lengths and frame metrics through user32 functions looked up by name
 * at run time. Each pointer is kept in a function-local static, so even a failed lookup is not
 * repeated. WindowDpi falls back to SystemDpi, which ends at kDefaultDpi, so neither returns zero.
 */
#include "platform/win32/dpi.h"

namespace plat::win32 {
namespace {

// A function of user32 that older systems lack, or nullptr there.
template <class F>
F User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  // The step through void* keeps compilers from warning about a cast between unlike function
  // types.
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

}  // namespace

UINT SystemDpi() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto for_system = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
  if (for_system) {
    const UINT dpi = for_system();
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

UINT WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto for_window = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (for_window && hwnd) {
    const UINT dpi = for_window(hwnd);
    if (dpi != 0) return dpi;
  }
  // Reached for a null `hwnd` too, and when the lookup by window returns 0, as for an invalid
  // handle.
  return SystemDpi();
}

// MulDiv keeps a 64-bit product, so the multiplication cannot overflow; 15 at 144 DPI is 22.5 and
// gives 23.
int Scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kDefaultDpi); }

void AdjustWindowRectForDpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = User32Function<AdjustFn>("AdjustWindowRectExForDpi");
  // A failed call also falls through to the system's metrics.
  if (adjust && adjust(rect, style, FALSE, ex_style, dpi)) return;
  AdjustWindowRectEx(rect, style, FALSE, ex_style);
}

int SystemMetricForDpi(int index, UINT dpi) {
  using MetricFn = int(WINAPI*)(int, UINT);
  static const auto metric = User32Function<MetricFn>("GetSystemMetricsForDpi");
  if (metric) return metric(index, dpi);
  // With a system DPI of 144, a metric of 30 asked for at 96 gives 20.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

void TakeOverDialogScaling(HWND dlg) {
  using BehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS, DIALOG_DPI_CHANGE_BEHAVIORS);
  static const auto behavior = User32Function<BehaviorFn>("SetDialogDpiChangeBehavior");
  const auto all = static_cast<DIALOG_DPI_CHANGE_BEHAVIORS>(DDC_DISABLE_ALL | DDC_DISABLE_RESIZE |
                                                            DDC_DISABLE_CONTROL_RELAYOUT);
  // The first argument is the mask of flags to change, the second their new values.
  if (behavior) behavior(dlg, all, all);
}

}  // namespace plat::win32
