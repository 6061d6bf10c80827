// The drawing surface of an image control: a 32-bit top-down DIB section kept in a memory DC.
// Drawing goes into the DIB; the image control repaints from it.

#include <algorithm>

#include "platform/win32/impl_types.h"
#include "platform/win32/utf16.h"

namespace plat {
namespace {

// The face the surface starts with, as on a Japanese system.
constexpr const char* kDefaultFace = "ＭＳ Ｐゴシック";
constexpr int kDefaultFontHeight = -12;

COLORREF ToColorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

void Repaint(Canvas::Impl& c) {
  if (c.target) InvalidateRect(c.target, nullptr, FALSE);
}

void SelectFont(Canvas::Impl& c, int height) {
  HFONT font = win32::CreateJapaneseFont(kDefaultFace, height);
  SelectObject(c.dc, font);
  if (c.font) DeleteObject(c.font);
  c.font = font;
}

}  // namespace

Canvas::Impl::~Impl() {
  if (dc) {
    SelectObject(dc, old_bitmap);
    SelectObject(dc, old_font);
    DeleteDC(dc);
  }
  if (bitmap) DeleteObject(bitmap);
  if (font) DeleteObject(font);
}

namespace win32 {

std::unique_ptr<Canvas::Impl> MakeCanvasImpl(HWND image_window, int width, int height) {
  auto c = std::make_unique<Canvas::Impl>();
  c->target = image_window;
  c->width = std::max(width, 1);
  c->height = std::max(height, 1);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = c->width;
  bi.bmiHeader.biHeight = -c->height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  c->bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  c->bits = static_cast<std::uint32_t*>(bits);
  c->dc = CreateCompatibleDC(nullptr);
  c->old_bitmap = SelectObject(c->dc, c->bitmap);
  // A new bitmap is white.
  std::fill(c->bits, c->bits + static_cast<std::size_t>(c->width) * c->height, 0x00FFFFFFu);
  HFONT font = CreateJapaneseFont(kDefaultFace, kDefaultFontHeight);
  c->old_font = SelectObject(c->dc, font);
  c->font = font;
  SetTextAlign(c->dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  SetTextColor(c->dc, RGB(0, 0, 0));
  return c;
}

void PaintCanvas(Canvas::Impl& c, HDC dc) {
  GdiFlush();
  BitBlt(dc, 0, 0, c.width, c.height, c.dc, 0, 0, SRCCOPY);
}

}  // namespace win32

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::~Canvas() = default;

void Canvas::SetBrushColor(Rgb color) { impl_->brush_color = color; }
void Canvas::SetBrushStyle(BrushStyle style) { impl_->brush_style = style; }

void Canvas::FillRect(int left, int top, int right, int bottom) {
  if (impl_->brush_style == BrushStyle::Clear) return;  // a clear brush paints nothing
  RECT r{left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(ToColorRef(impl_->brush_color));
  ::FillRect(impl_->dc, &r, brush);
  DeleteObject(brush);
  Repaint(*impl_);
}

void Canvas::SetFontHeight(int height) { SelectFont(*impl_, height); }

void Canvas::SetFontColor(Rgb color) { SetTextColor(impl_->dc, ToColorRef(color)); }

void Canvas::TextOut(int x, int y, const std::string& text) {
  if (impl_->brush_style == BrushStyle::Clear) {
    SetBkMode(impl_->dc, TRANSPARENT);
  } else {
    SetBkMode(impl_->dc, OPAQUE);
    SetBkColor(impl_->dc, ToColorRef(impl_->brush_color));
  }
  const std::wstring w = Utf8ToUtf16(text);
  TextOutW(impl_->dc, x, y, w.c_str(), static_cast<int>(w.size()));
  Repaint(*impl_);
}

Rgb Canvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return Rgb{};
  GdiFlush();
  const std::uint32_t p = impl_->bits[static_cast<std::size_t>(y) * impl_->width + x];
  return Rgb{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
             static_cast<std::uint8_t>(p)};
}

}  // namespace plat
