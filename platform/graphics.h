#pragma once
// Colours and the drawing surface of an image control.

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class BrushStyle { Solid, Clear };

// The drawing surface of an Image. Its bitmap is created at the image's size on first use and
// kept: whatever was drawn is shown again on every repaint. Coordinates are image pixels.
class Canvas {
 public:
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void SetBrushColor(Rgb color);
  // Solid: TextOut paints a background box in the brush colour. Clear: text only.
  void SetBrushStyle(BrushStyle style);
  // Fills [left, right) x [top, bottom) with the brush colour.
  void FillRect(int left, int top, int right, int bottom);
  // > 0: the character cell, internal leading included, is `height` pixels tall;
  // < 0: the characters alone are -height pixels tall. The face stays the surface default
  // (a Japanese UI face).
  void SetFontHeight(int height);
  void SetFontColor(Rgb color);
  // Draws UTF-8 `text` with its cell's top-left corner at (x, y).
  void TextOut(int x, int y, const std::string& text);

  // What the bitmap holds at (x, y); black outside it. For tests and screenshots.
  Rgb Pixel(int x, int y) const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Image;
  explicit Canvas(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
