// The drawing surface of the headless backend: an RGB bitmap, and a list of the texts drawn.

#include <algorithm>
#include <cstdlib>

#include "platform/graphics.h"
#include "platform/headless/headless_state.h"

namespace plat {

namespace {

// Code points of UTF-8 `text`, each with whether it is a wide (non-ASCII) character.
std::vector<bool> WideFlags(const std::string& text) {
  std::vector<bool> wide;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) wide.push_back(c >= 0x80);  // a lead byte starts a code point
  }
  return wide;
}

}  // namespace

void Canvas::Impl::Fill(int left, int top, int right, int bottom, Rgb color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width);
  bottom = std::min(bottom, height);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) pixels[static_cast<std::size_t>(y) * width + x] = color;
  }
}

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::~Canvas() = default;

void Canvas::SetBrushColor(Rgb color) { impl_->brush_color = color; }
void Canvas::SetBrushStyle(BrushStyle style) { impl_->brush_style = style; }

void Canvas::FillRect(int left, int top, int right, int bottom) {
  impl_->Fill(left, top, right, bottom, impl_->brush_color);
}

void Canvas::SetFontHeight(int height) { impl_->font_height = height; }
void Canvas::SetFontColor(Rgb color) { impl_->font_color = color; }

void Canvas::TextOut(int x, int y, const std::string& text) {
  impl_->texts.push_back(
      headless::DrawnText{x, y, text, impl_->font_height, impl_->font_color, impl_->brush_style});
  // A stand-in for glyphs: a cell per character (square for wide ones, half width for ASCII),
  // the background box in the brush colour when the brush is solid, and a block in the font
  // colour inside each cell.
  const int cell = std::abs(impl_->font_height);
  const std::vector<bool> wide = WideFlags(text);
  int total = 0;
  for (bool w : wide) total += w ? cell : cell / 2;
  if (impl_->brush_style == BrushStyle::Solid) {
    impl_->Fill(x, y, x + total, y + cell, impl_->brush_color);
  }
  int left = x;
  for (bool w : wide) {
    const int advance = w ? cell : cell / 2;
    impl_->Fill(left + 2, y + 3, left + advance - 2, y + cell - 3, impl_->font_color);
    left += advance;
  }
}

Rgb Canvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return Rgb{};
  return impl_->pixels[static_cast<std::size_t>(y) * impl_->width + x];
}

}  // namespace plat
