#pragma once
// What the main window's banner shows: a blue gradient under six lines of white text that thank
// the customer, apologise for the defect and explain the update button.

#include <array>
#include <cstdint>
#include <string>

namespace banner {

// Left edge of every text line, in image pixels.
inline constexpr int kTextLeft = 10;
// Cell height of the text font (positive: internal leading included).
inline constexpr int kFontHeight = 16;

struct Line {
  int top;           // image pixels
  std::string text;  // UTF-8
};

// The six lines in drawing order.
const std::array<Line, 6>& Lines();

// Blue intensity of gradient row `row` of an image `height` rows tall: 255 in row 0, falling
// toward (never reaching) 0 in the last row. Integer division, as the banner has always used.
std::uint8_t GradientBlue(int row, int height);

}  // namespace banner
