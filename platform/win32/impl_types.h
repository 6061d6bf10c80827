#pragma once
// The Win32 backend's halves of the platform classes (the pimpls of application.h, forms.h and
// graphics.h), shared by the backend's source files.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/layout.h"
#include "platform/win32/taskbar_progress.h"
#include "platform/win32/win32_api.h"

namespace plat {

struct Application::Impl {
  // Set when the main form closes; the message loop of Run ends at the next message.
  bool terminated = false;
  // The main form was started minimised and its OnShow has not run yet: it runs when the user
  // first restores (or maximises) the window.
  bool show_pending = false;
  bool shutting_down = false;
  // The application window (win32::ApplicationWindow).
  HWND window = nullptr;
  // The forms hidden because the application window was minimised, shown again on its restore.
  std::vector<HWND> hidden_by_minimize;
  // The progress of the last busy run on the taskbar button; kept after a failed run so that
  // the button goes on showing the failure.
  std::unique_ptr<win32::TaskbarProgress> taskbar;
  // The shell has made the application window's taskbar button (its TaskbarButtonCreated
  // message arrived): only then may the button's progress be set.
  bool taskbar_button_ready = false;
};

struct Form::Impl {
  HWND hwnd = nullptr;
  HFONT font = nullptr;  // the layout's font at `dpi`
  UINT dpi = 96;         // the DPI the form is laid out for
  // Child controls by their control identifier (WM_COMMAND).
  std::map<int, Control*> by_id;
  // Inside ShowModal; Close() ends the nested loop by setting modal_done.
  bool modal = false;
  bool modal_done = false;
  // The control that had the focus when the form was last deactivated.
  HWND last_focus = nullptr;
};

struct Control::Impl {
  HWND hwnd = nullptr;
  int id = 0;
  Canvas::Impl* canvas = nullptr;  // an image's drawing surface, once made
};

struct Canvas::Impl {
  // A drawing call, kept so that the picture can be drawn again at another DPI.
  struct Call {
    enum Kind { kBrushColor, kBrushStyle, kFill, kFontHeight, kFontColor, kText } kind;
    int a = 0, b = 0, c = 0, d = 0;  // coordinates, a height or a brush style
    Rgb color;
    std::string text;
  };
  HWND target = nullptr;      // the image control, repainted after each drawing call
  int width = 0, height = 0;  // in the layout's pixels; the bitmap is these at `dpi`
  UINT dpi = 96;
  int bitmap_width = 0, bitmap_height = 0;
  std::vector<Call> calls;  // every drawing call so far, in order
  HDC dc = nullptr;         // memory DC with the DIB section selected
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  std::uint32_t* bits = nullptr;  // top-down 32-bit BGRX rows
  HFONT font = nullptr;
  HGDIOBJ old_font = nullptr;
  Rgb brush_color{255, 255, 255};
  BrushStyle brush_style = BrushStyle::Solid;
  ~Impl();
};

namespace win32 {

// The form whose window is `hwnd`, or nullptr.
Form* FormFromWindow(HWND hwnd);

// Creates the canvas of an image control at its size (the layout's pixels) and `dpi`, white,
// with the surface's default font.
std::unique_ptr<Canvas::Impl> MakeCanvasImpl(HWND image_window, int width, int height, UINT dpi);

// Makes the bitmap anew at `dpi` and draws every call made so far into it again.
void RescaleCanvas(Canvas::Impl& canvas, UINT dpi);

// Lays `form` out for `dpi`: its frame and client size, its controls, their font, its image's
// bitmap. `suggested` (from WM_DPICHANGED) is the outer rectangle to take; without it the form
// keeps its top left corner.
void LayOutForm(Form& form, UINT dpi, const RECT* suggested);

// Paints the kept bitmap of `canvas` into `dc` at (0, 0).
void PaintCanvas(Canvas::Impl& canvas, HDC dc);

}  // namespace win32
}  // namespace plat
