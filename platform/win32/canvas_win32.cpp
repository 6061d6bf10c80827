// The drawing surface of an image control: a 32-bit top-down DIB section kept in a memory DC,
// at the image's size times the form's DPI / 96. Drawing calls take the layout's pixels and
// are scaled as they are made, so text is drawn at the screen's resolution, not enlarged; each
// call is kept, so that the picture can be drawn again when the form moves to a monitor of
// another DPI. The image control repaints from the bitmap.

#include <algorithm>

#include "platform/win32/dpi.h"
#include "platform/win32/impl_types.h"
#include "platform/win32/utf16.h"

namespace plat {
namespace {

using Call = Canvas::Impl::Call;

// The face the surface starts with, as on a Japanese system.
constexpr const char* kDefaultFace = "ＭＳ Ｐゴシック";
constexpr int kDefaultFontHeight = -12;

COLORREF ToColorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

void Repaint(Canvas::Impl& c) {
  if (c.target) InvalidateRect(c.target, nullptr, FALSE);
}

void SelectFont(Canvas::Impl& c, int height) {
  HFONT font = win32::CreateJapaneseFont(kDefaultFace, win32::Scaled(height, c.dpi));
  SelectObject(c.dc, font);
  if (c.font) DeleteObject(c.font);
  c.font = font;
}

// A white bitmap at the canvas's size and DPI, selected into a new memory DC with the default
// font, black text, a white solid brush: the state of a canvas nothing has been drawn on.
void MakeBitmap(Canvas::Impl& c) {
  c.bitmap_width = std::max(win32::Scaled(c.width, c.dpi), 1);
  c.bitmap_height = std::max(win32::Scaled(c.height, c.dpi), 1);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = c.bitmap_width;
  bi.bmiHeader.biHeight = -c.bitmap_height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  c.bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  c.bits = static_cast<std::uint32_t*>(bits);
  c.dc = CreateCompatibleDC(nullptr);
  c.old_bitmap = SelectObject(c.dc, c.bitmap);
  std::fill(c.bits, c.bits + static_cast<std::size_t>(c.bitmap_width) * c.bitmap_height,
            0x00FFFFFFu);
  c.font = win32::CreateJapaneseFont(kDefaultFace, win32::Scaled(kDefaultFontHeight, c.dpi));
  c.old_font = SelectObject(c.dc, c.font);
  SetTextAlign(c.dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  SetTextColor(c.dc, RGB(0, 0, 0));
  c.brush_color = Rgb{255, 255, 255};
  c.brush_style = BrushStyle::Solid;
}

void FreeBitmap(Canvas::Impl& c) {
  if (c.dc) {
    SelectObject(c.dc, c.old_bitmap);
    SelectObject(c.dc, c.old_font);
    DeleteDC(c.dc);
  }
  if (c.bitmap) DeleteObject(c.bitmap);
  if (c.font) DeleteObject(c.font);
  c.dc = nullptr;
  c.bitmap = nullptr;
  c.font = nullptr;
  c.bits = nullptr;
}

// Carries out one drawing call on the bitmap.
void Draw(Canvas::Impl& c, const Call& call) {
  auto at = [&c](int v) { return win32::Scaled(v, c.dpi); };
  switch (call.kind) {
    case Call::kBrushColor:
      c.brush_color = call.color;
      break;
    case Call::kBrushStyle:
      c.brush_style = static_cast<BrushStyle>(call.a);
      break;
    case Call::kFill: {
      if (c.brush_style == BrushStyle::Clear) break;  // a clear brush paints nothing
      // Both edges scaled alike: rectangles that meet at 96 DPI meet at every DPI.
      RECT r{at(call.a), at(call.b), at(call.c), at(call.d)};
      HBRUSH brush = CreateSolidBrush(ToColorRef(c.brush_color));
      ::FillRect(c.dc, &r, brush);
      DeleteObject(brush);
      break;
    }
    case Call::kFontHeight:
      SelectFont(c, call.a);
      break;
    case Call::kFontColor:
      SetTextColor(c.dc, ToColorRef(call.color));
      break;
    case Call::kText: {
      if (c.brush_style == BrushStyle::Clear) {
        SetBkMode(c.dc, TRANSPARENT);
      } else {
        SetBkMode(c.dc, OPAQUE);
        SetBkColor(c.dc, ToColorRef(c.brush_color));
      }
      const std::wstring w = Utf8ToUtf16(call.text);
      TextOutW(c.dc, at(call.a), at(call.b), w.c_str(), static_cast<int>(w.size()));
      break;
    }
  }
}

// Keeps `call` and carries it out.
void Record(Canvas::Impl& c, Call call) {
  Draw(c, call);
  if (call.kind == Call::kFill || call.kind == Call::kText) Repaint(c);
  c.calls.push_back(std::move(call));
}

}  // namespace

Canvas::Impl::~Impl() { FreeBitmap(*this); }

namespace win32 {

std::unique_ptr<Canvas::Impl> MakeCanvasImpl(HWND image_window, int width, int height, UINT dpi) {
  auto c = std::make_unique<Canvas::Impl>();
  c->target = image_window;
  c->width = std::max(width, 1);
  c->height = std::max(height, 1);
  c->dpi = dpi;
  MakeBitmap(*c);
  return c;
}

void RescaleCanvas(Canvas::Impl& c, UINT dpi) {
  if (dpi == c.dpi) return;
  FreeBitmap(c);
  c.dpi = dpi;
  MakeBitmap(c);
  for (const Call& call : c.calls) Draw(c, call);
  Repaint(c);
}

void PaintCanvas(Canvas::Impl& c, HDC dc) {
  GdiFlush();
  BitBlt(dc, 0, 0, c.bitmap_width, c.bitmap_height, c.dc, 0, 0, SRCCOPY);
}

}  // namespace win32

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::~Canvas() = default;

void Canvas::SetBrushColor(Rgb color) {
  Record(*impl_, Call{Call::kBrushColor, 0, 0, 0, 0, color, {}});
}
void Canvas::SetBrushStyle(BrushStyle style) {
  Record(*impl_, Call{Call::kBrushStyle, static_cast<int>(style), 0, 0, 0, {}, {}});
}

void Canvas::FillRect(int left, int top, int right, int bottom) {
  Record(*impl_, Call{Call::kFill, left, top, right, bottom, {}, {}});
}

void Canvas::SetFontHeight(int height) {
  Record(*impl_, Call{Call::kFontHeight, height, 0, 0, 0, {}, {}});
}

void Canvas::SetFontColor(Rgb color) {
  Record(*impl_, Call{Call::kFontColor, 0, 0, 0, 0, color, {}});
}

void Canvas::TextOut(int x, int y, const std::string& text) {
  Record(*impl_, Call{Call::kText, x, y, 0, 0, {}, text});
}

Rgb Canvas::Pixel(int x, int y) const {
  const Impl& c = *impl_;
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return Rgb{};
  GdiFlush();
  // The top left device pixel of the layout's pixel.
  const int bx = std::min(win32::Scaled(x, c.dpi), c.bitmap_width - 1);
  const int by = std::min(win32::Scaled(y, c.dpi), c.bitmap_height - 1);
  const std::uint32_t p = c.bits[static_cast<std::size_t>(by) * c.bitmap_width + bx];
  return Rgb{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
             static_cast<std::uint8_t>(p)};
}

}  // namespace plat
