#pragma once
// Screen scaling. The program is per-monitor DPI aware: every window is laid out from its
// 96-DPI figures times dpi/96 (fonts and drawing included) and laid out again when it moves to a
// monitor of another DPI (WM_DPICHANGED). At 96 DPI every figure stays as it is, to the pixel.
// The per-monitor functions arrived with Windows 10; they are looked up, and older systems get
// the system DPI for every window.

#include "platform/win32/win32_api.h"

// Older SDK headers name it only for newer Windows versions.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace plat::win32 {

inline constexpr UINT kDefaultDpi = 96;

// The DPI the system draws at (the primary monitor's at logon); 96 at 100 %.
UINT SystemDpi();

// The DPI of the monitor `hwnd` is on, as the system scales it for this program; SystemDpi()
// where the system cannot tell per window.
UINT WindowDpi(HWND hwnd);

// `value`, a length in 96-DPI pixels, at `dpi`: value * dpi / 96, rounded to the nearest.
int Scaled(int value, UINT dpi);

// AdjustWindowRectEx for the frame metrics of `dpi` (AdjustWindowRectExForDpi where there is
// one; otherwise the system's metrics, which are those of SystemDpi()).
void AdjustWindowRectForDpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi);

// GetSystemMetrics at `dpi` (GetSystemMetricsForDpi where there is one; otherwise the system
// metric scaled from SystemDpi() to `dpi`).
int SystemMetricForDpi(int index, UINT dpi);

// The DPI a WM_DPICHANGED message carries (its wParam).
inline UINT DpiOfDpiChanged(WPARAM wp) { return HIWORD(wp); }

// Turns off the dialog manager's own rescaling of dialog `dlg` on WM_DPICHANGED (of its size,
// its children's places and their fonts), for a dialog that lays itself out at each DPI. Does
// nothing where the system has no such rescaling.
void TakeOverDialogScaling(HWND dlg);

}  // namespace plat::win32
