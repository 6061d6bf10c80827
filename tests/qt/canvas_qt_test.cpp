// The drawing surface of an image control.

#include <QFontMetrics>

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

}  // namespace
