// The drawing surface of an image control.

#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/forms.h"
#include "platform/qt/qt_internal.h"
#include "resources/window_layouts.h"
#include "tests/qt/qt_test_env.h"

namespace {

class CanvasQtTest : public qt_test::QtTest {};

TEST_F(CanvasQtTest, FontHeightsGiveCellOrCharacterSize) {
  // The banner's +16 and the forms' 12 are met exactly; any cell gets the largest font that
  // fits it.
  EXPECT_EQ(QFontMetrics(plat::qt::JapaneseFontForHeight(16)).height(), 16);
  EXPECT_EQ(QFontMetrics(plat::qt::JapaneseFontForHeight(12)).height(), 12);
  for (int cell = 8; cell <= 40; ++cell) {
    SCOPED_TRACE(cell);
    QFont font = plat::qt::JapaneseFontForHeight(cell);
    EXPECT_LE(QFontMetrics(font).height(), cell);
    font.setPixelSize(font.pixelSize() + 1);
    EXPECT_GT(QFontMetrics(font).height(), cell);
  }
  EXPECT_EQ(plat::qt::JapaneseFontForHeight(-12).pixelSize(), 12);
  // The face is a Japanese one that has the program's characters.
  const QFontMetrics metrics(plat::qt::JapaneseFontForHeight(16));
  for (QChar c : QString::fromUtf8("『ア開始』。"))
    EXPECT_TRUE(metrics.inFont(c)) << int{c.unicode()};
}

TEST_F(CanvasQtTest, DrawsIntoAKeptBitmapOfTheImageSize) {
  plat::Form form(Form1Layout());
  plat::Image& image = form.FindImage("Image1");
  plat::Canvas& canvas = image.GetCanvas();
  EXPECT_EQ(&canvas, &image.GetCanvas());
  EXPECT_EQ(canvas.impl().image.size(), QSize(512, 193));

  canvas.SetBrushColor({10, 20, 30});
  canvas.FillRect(2, 3, 5, 4);  // [2, 5) x [3, 4)
  EXPECT_EQ(canvas.Pixel(2, 3), (plat::Rgb{10, 20, 30}));
  EXPECT_EQ(canvas.Pixel(4, 3), (plat::Rgb{10, 20, 30}));
  EXPECT_NE(canvas.Pixel(5, 3), (plat::Rgb{10, 20, 30}));
  EXPECT_NE(canvas.Pixel(2, 4), (plat::Rgb{10, 20, 30}));
  EXPECT_EQ(canvas.Pixel(512, 0), plat::Rgb{});  // outside: black
  EXPECT_EQ(canvas.Pixel(-1, 0), plat::Rgb{});
}

TEST_F(CanvasQtTest, SolidBrushBoxesTheTextAndClearBrushDoesNot) {
  plat::Form form(Form1Layout());
  plat::Canvas& canvas = form.FindImage("Image1").GetCanvas();
  const plat::Rgb red{255, 0, 0}, green{0, 255, 0};
  canvas.SetFontHeight(16);
  canvas.SetFontColor({255, 255, 255});
  for (auto style : {plat::BrushStyle::Solid, plat::BrushStyle::Clear}) {
    canvas.SetBrushColor(red);
    canvas.SetBrushStyle(plat::BrushStyle::Solid);
    canvas.FillRect(0, 0, 100, 40);
    canvas.SetBrushColor(green);
    canvas.SetBrushStyle(style);
    canvas.TextOut(10, 10, "一");  // a horizontal stroke: the cell's top row stays blank
    const plat::Rgb top_of_cell = canvas.Pixel(12, 10);
    EXPECT_EQ(top_of_cell, style == plat::BrushStyle::Solid ? green : red);
    EXPECT_EQ(canvas.Pixel(12, 9), red);   // above the cell
    EXPECT_EQ(canvas.Pixel(12, 26), red);  // below the 16-pixel cell
    bool white = false;
    for (int y = 10; y < 26; ++y) white = white || canvas.Pixel(16, y) == plat::Rgb{255, 255, 255};
    EXPECT_TRUE(white) << "the stroke is drawn inside the cell";
  }
}

// A canvas of the main window's banner made at `ratio` device pixels per logical pixel.
plat::Canvas& CanvasAt(plat::Form& form, double ratio) {
  plat::Canvas& canvas = form.FindImage("Image1").GetCanvas();
  canvas.impl().SetRatio(ratio);
  return canvas;
}

TEST_F(CanvasQtTest, AtAnyRatioFillsTileInLogicalPixelsAndPixelReadsLogicalOnes) {
  for (double ratio : {1.25, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    plat::Form form(Form1Layout());
    plat::Canvas& canvas = CanvasAt(form, ratio);
    const QImage& image = canvas.impl().image;
    EXPECT_EQ(image.size(), QSize(std::lround(512 * ratio), std::lround(193 * ratio)));
    EXPECT_EQ(image.devicePixelRatio(), ratio);
    // One-row fills, each of its own colour, as the banner's gradient is drawn.
    auto colour = [](int row) { return plat::Rgb{0, static_cast<std::uint8_t>(row), 200}; };
    for (int row = 0; row < 193; ++row) {
      canvas.SetBrushColor(colour(row));
      canvas.FillRect(0, row, 512, row + 1);
    }
    for (int row = 0; row < 193; ++row) {
      ASSERT_EQ(canvas.Pixel(511, row), colour(row)) << row;
    }
    // No device row is left white between two fills, and none is painted twice out of order.
    int previous_green = -1;
    for (int y = 0; y < image.height(); ++y) {
      const QRgb p = image.pixel(image.width() - 1, y);
      ASSERT_EQ(qBlue(p), 200) << "device row " << y;
      ASSERT_GE(qGreen(p), previous_green) << "device row " << y;
      previous_green = qGreen(p);
    }
    canvas.SetBrushColor({10, 20, 30});
    canvas.FillRect(2, 3, 5, 4);  // [2, 5) x [3, 4)
    EXPECT_EQ(canvas.Pixel(2, 3), (plat::Rgb{10, 20, 30}));
    EXPECT_EQ(canvas.Pixel(4, 3), (plat::Rgb{10, 20, 30}));
    EXPECT_EQ(canvas.Pixel(5, 3), colour(3));
    EXPECT_EQ(canvas.Pixel(2, 4), colour(4));
    EXPECT_EQ(canvas.Pixel(512, 0), plat::Rgb{});  // outside: black
    EXPECT_EQ(canvas.Pixel(0, 193), plat::Rgb{});
  }
}

// Draws what a banner with a progress bar redrawn `redraws` times would draw.
void DrawBannerWithProgress(plat::Canvas& canvas, int redraws) {
  canvas.SetBrushColor({0, 0, 160});
  canvas.FillRect(0, 0, 512, 193);
  canvas.SetFontHeight(16);
  canvas.SetFontColor({255, 255, 255});
  canvas.SetBrushStyle(plat::BrushStyle::Clear);
  canvas.TextOut(10, 10, "本プログラムは製品の不具合を修正するものです。");
  for (int i = 0; i <= redraws; ++i) {
    canvas.SetBrushColor({64, 64, 64});
    canvas.FillRect(10, 160, 502, 176);
    canvas.SetBrushColor({0, 200, 0});
    canvas.FillRect(10, 160, 10 + 492 * i / std::max(redraws, 1), 176);
    canvas.SetBrushStyle(plat::BrushStyle::Solid);
    canvas.TextOut(240, 178, std::to_string(100 * i / std::max(redraws, 1)) + "%");
    canvas.SetBrushStyle(plat::BrushStyle::Clear);
  }
}

TEST_F(CanvasQtTest, AnotherRatioRedrawsTheCallsAtThatResolution) {
  // A picture drawn at ratio 1 and then moved to ratio 2 (the window went to another screen) is
  // the one drawn at ratio 2 from the start, even after thousands of redraws of its progress bar.
  for (int redraws : {0, 3000}) {
    SCOPED_TRACE(redraws);
    plat::Form moved_form(Form1Layout()), fresh_form(Form1Layout());
    plat::Canvas& moved = CanvasAt(moved_form, 1);
    DrawBannerWithProgress(moved, redraws);
    moved.impl().SetRatio(2);
    plat::Canvas& fresh = CanvasAt(fresh_form, 2);
    DrawBannerWithProgress(fresh, redraws);
    EXPECT_EQ(moved.impl().image.size(), QSize(1024, 386));
    EXPECT_TRUE(moved.impl().image == fresh.impl().image);
    // And back.
    moved.impl().SetRatio(1);
    plat::Form plain_form(Form1Layout());
    plat::Canvas& plain = CanvasAt(plain_form, 1);
    DrawBannerWithProgress(plain, redraws);
    EXPECT_TRUE(moved.impl().image == plain.impl().image);
  }
}

TEST_F(CanvasQtTest, TooManyKeptCallsScaleTheBitmapInstead) {
  // Thousands of single pixels that nothing covers: the calls are given up, and a change of
  // ratio keeps the picture by scaling it.
  plat::Form form(Form1Layout());
  plat::Canvas& canvas = CanvasAt(form, 1);
  canvas.SetBrushColor({255, 0, 0});
  canvas.FillRect(0, 0, 100, 100);
  for (int i = 0; i < 5000; ++i) {
    canvas.SetBrushColor({0, static_cast<std::uint8_t>(i % 2 * 255), 0});
    canvas.FillRect(i % 500, 100 + i / 500, i % 500 + 1, 101 + i / 500);
  }
  canvas.impl().SetRatio(2);
  EXPECT_EQ(canvas.impl().image.size(), QSize(1024, 386));
  EXPECT_EQ(canvas.Pixel(50, 50), (plat::Rgb{255, 0, 0}));
  EXPECT_EQ(canvas.Pixel(300, 150), (plat::Rgb{255, 255, 255}));
}

}  // namespace
