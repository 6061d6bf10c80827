// The main window's banner as the real DrawBanner paints it on the Qt canvas.

#include <utility>

#include "mainflow/banner.h"
#include "mainflow/unit1.h"
#include "tests/qt/qt_test_env.h"

namespace {

class BannerQtTest : public qt_test::QtTest {};

bool IsWhite(plat::Rgb p) { return p.r >= 240 && p.g >= 240 && p.b >= 240; }

TEST_F(BannerQtTest, GradientRowsAndWhiteTextLines) {
  updater::TForm1 form;
  form.DrawBanner();
  const plat::Canvas& canvas = form.FindImage("Image1").GetCanvas();

  // Away from the text (the right edge; below the last line), rows keep their gradient blue.
  const std::pair<int, int> rows[] = {{0, 255}, {1, 253}, {96, 128}, {191, 2}, {192, 1}};
  for (auto [row, blue] : rows) {
    SCOPED_TRACE(row);
    for (int x : {0, 300, 511}) {
      if (row > 5 && row < 150 && x < 500) continue;  // text may cover these
      EXPECT_EQ(canvas.Pixel(x, row), (plat::Rgb{0, 0, static_cast<std::uint8_t>(blue)}));
    }
  }

  // Every line leaves white pixels in its own 16-pixel band, starting at x = 10, and the text
  // stays inside the picture.
  for (const banner::Line& line : banner::Lines()) {
    SCOPED_TRACE(line.top);
    int white = 0, leftmost = 512, rightmost = -1;
    for (int y = line.top; y < line.top + 16; ++y) {
      for (int x = 0; x < 512; ++x) {
        if (!IsWhite(canvas.Pixel(x, y))) continue;
        ++white;
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
    EXPECT_GT(white, 50);
    EXPECT_GE(leftmost, 10);
    EXPECT_LT(leftmost, 20);
    EXPECT_LT(rightmost, 511);
  }
  // Between the fourth and fifth line (rows 86..94) and below the last (147..192) nothing white.
  for (int y : {87, 93, 150, 192}) {
    for (int x = 0; x < 512; ++x) ASSERT_FALSE(IsWhite(canvas.Pixel(x, y))) << x << "," << y;
  }
}

}  // namespace
