// The banner painted into the main window's picture before the window appears.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mainflow/unit1.h"
#include "tests/app/app_fixture.h"

namespace app_test {
namespace {

using headless::DrawnText;
using plat::Rgb;

class BannerTest : public AppTest {};

TEST_F(BannerTest, GradientAndTextsAreInPlaceWhenTheWindowAppears) {
  SetRecord(GameDirValue());
  std::vector<DrawnText> texts;
  std::vector<std::pair<int, Rgb>> rows;  // (row, pixel at the left and right edges)
  EXPECT_EQ(Run({headless::Call([&] {
                   plat::Canvas& canvas = updater::Form1->FindImage("Image1").GetCanvas();
                   texts = headless::DrawnTexts(canvas);
                   for (int row : {0, 1, 96, 191, 192}) {
                     EXPECT_EQ(canvas.Pixel(0, row), canvas.Pixel(511, row)) << "row " << row;
                     rows.emplace_back(row, canvas.Pixel(0, row));
                   }
                 }),
                 headless::Click("Form1", "Button3")}),
            0);

  const std::vector<std::pair<int, Rgb>> expected_rows{{0, Rgb{0, 0, 255}},
                                                       {1, Rgb{0, 0, 253}},
                                                       {96, Rgb{0, 0, 128}},
                                                       {191, Rgb{0, 0, 2}},
                                                       {192, Rgb{0, 0, 1}}};
  EXPECT_EQ(rows, expected_rows);

  const std::vector<std::pair<int, std::string>> expected_texts{
      {10, "『ピルカモネ』を"},
      {30, "お買い求めいただき、まことにありがとうございます。"},
      {50, "このたびは、製品の不具合により、お客様各位に多大なご迷惑を"},
      {70, "おかけしましたこと、深くお詫び申し上げます。"},
      {95, "本プログラムは製品の不具合を修正するものです。"},
      {130, "[アップデート開始] ボタンで自動的にアップデートを開始します。"},
  };
  ASSERT_EQ(texts.size(), expected_texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(texts[i].x, 10);
    EXPECT_EQ(texts[i].y, expected_texts[i].first);
    EXPECT_EQ(texts[i].text, expected_texts[i].second);
    EXPECT_EQ(texts[i].font_height, 16);
    EXPECT_EQ(texts[i].color, (Rgb{255, 255, 255}));
    EXPECT_EQ(texts[i].brush_style, plat::BrushStyle::Clear);
  }
}

}  // namespace
}  // namespace app_test
