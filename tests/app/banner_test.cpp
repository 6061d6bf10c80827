// The banner painted into the main window's picture before the window appears.

#include "mainflow/banner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/messages.h"
#include "mainflow/progress_banner.h"
#include "mainflow/unit1.h"
#include "tests/app/app_fixture.h"

namespace app_test {
namespace {

using headless::DrawnText;
using plat::Rgb;

// Runs the program headlessly and inspects the main window's picture from inside the script, while
// the window is up. The first test reads pixels and drawn texts as start-up left them. The second
// puts a progress view on the same canvas and takes a snapshot after each step, since the next
// step paints over it. Results are copied into locals and compared once the run has ended. The
// last test needs no window and checks the function that turns byte counts into a status text and
// a bar length.
class BannerTest : public AppTest {};

TEST_F(BannerTest, GradientAndTextsAreInPlaceWhenTheWindowAppears) {
  // With the game folder on record the start skips the folder dialog, so the script's first action
  // already finds the main window up.
  SetRecord(GameDirValue());
  std::vector<DrawnText> texts;
  std::vector<std::pair<int, Rgb>> rows;  // (row, pixel at the left and right edges)
  EXPECT_EQ(Run({headless::Call([&] {
                   plat::Canvas& canvas = updater::Form1->FindImage("Image1").GetCanvas();
                   texts = headless::DrawnTexts(canvas);
                   // Comparing columns 0 and 511 shows that the colour at these rows is the same
                   // at both edges.
                   for (int row : {0, 1, 96, 191, 192}) {
                     EXPECT_EQ(canvas.Pixel(0, row), canvas.Pixel(511, row)) << "row " << row;
                     rows.emplace_back(row, canvas.Pixel(0, row));
                   }
                 }),
                 headless::Click("Form1", "Button3")}),
            0);

  // The values agree with 255 * (193 - row) / 193 rounded down: row 96 gives 24735 / 193 = 128,
  // and row 192 gives 255 / 193 = 1, so the bottom row is not quite black.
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
  // Stops here on a different count, since the loop indexes both lists with one counter.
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

// While an update runs, the band below the six lines says what it does and fills a bar; what it
// showed before is painted over each time, and the picture's caption says the same.
TEST_F(BannerTest, ProgressIsShownAlongTheLowerEdge) {
  SetRecord(GameDirValue());
  struct Shown {
    std::string text, caption;
    Rgb bar_start, bar_middle, bar_end, above_band;
  };
  std::vector<Shown> shown;
  Rgb idle_bar{};
  // A value the banner does not set, so the empty caption expected below proves that the script
  // read it.
  std::string idle_caption = "not read";
  EXPECT_EQ(Run({headless::Call([&] {
                   plat::Image& image = updater::Form1->FindImage("Image1");
                   plat::Canvas& canvas = image.GetCanvas();
                   idle_bar = canvas.Pixel(256, banner::kBarTop + 5);
                   idle_caption = image.Caption();
                   banner::ProgressBanner view(image);
                   plat::Progress progress;
                   progress.total = 2000;
                   auto show = [&](std::uint64_t done, bool waiting) {
                     progress.done = done;
                     progress.waiting = waiting;
                     view.Show(progress);
                     // The status is the text drawn last. The six lines painted at start-up keep
                     // the list from being empty, so n - 1 cannot wrap.
                     const std::size_t n = headless::DrawnTexts(canvas).size();
                     shown.push_back({headless::DrawnTexts(canvas)[n - 1].text, image.Caption(),
                                      canvas.Pixel(13, banner::kBarTop + 5),
                                      canvas.Pixel(256, banner::kBarTop + 5),
                                      canvas.Pixel(498, banner::kBarTop + 5),
                                      canvas.Pixel(300, banner::kStatusTop - 1)});
                   };
                   show(0, true);
                   show(1000, false);
                   show(2000, false);
                 }),
                 headless::Click("Form1", "Button3")}),
            0);

  const Rgb white{255, 255, 255};
  // Before an update the banner is as it was painted: gradient there, no caption.
  EXPECT_EQ(idle_bar, (Rgb{0, 0, banner::GradientBlue(banner::kBarTop + 5, 193)}));
  EXPECT_EQ(idle_caption, "");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, msg::kWaitingForOtherUpdate);
  EXPECT_EQ(shown[1].text, "アップデート中です 50%");
  EXPECT_EQ(shown[2].text, "アップデート中です 100%");
  const Rgb gradient{0, 0, banner::GradientBlue(banner::kBarTop + 5, 193)};
  for (const Shown& s : shown) {
    EXPECT_EQ(s.caption, s.text);
    // The six lines above the band are left alone.
    EXPECT_EQ(s.above_band, (Rgb{0, 0, banner::GradientBlue(banner::kStatusTop - 1, 193)}));
  }
  // Empty while waiting, half, then full; each time painted over what was there.
  EXPECT_EQ(shown[0].bar_start, gradient);
  EXPECT_EQ(shown[0].bar_middle, gradient);
  EXPECT_EQ(shown[1].bar_start, white);
  // The half-filled bar ends short of column 256, so the middle pixel still shows the gradient at
  // 50%.
  EXPECT_EQ(shown[1].bar_middle, gradient);
  EXPECT_EQ(shown[2].bar_middle, white);
  EXPECT_EQ(shown[2].bar_end, white);
}

TEST(BannerStatusTest, SaysWhatTheUpdateDoes) {
  struct Case {
    std::uint64_t done, total;
    bool waiting;
    std::string text;
    int permille;
  };
  // The bar follows the whole percent, not the exact ratio: 1 of 3 is 33%, so 330 and not 333, and
  // 199 of 200 is 99.5%, cut to 99% and 990. A total of 0 gives 0%, and waiting empties the bar
  // even at 100 of 200.
  const Case cases[] = {
      {0, 0, false, "アップデート中です 0%", 0},
      {1, 3, false, "アップデート中です 33%", 330},
      {199, 200, false, "アップデート中です 99%", 990},
      {200, 200, false, "アップデート中です 100%", 1000},
      {500, 200, false, "アップデート中です 100%", 1000},  // never past the end
      {100, 200, true, msg::kWaitingForOtherUpdate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const banner::Status status = banner::StatusOf(c.done, c.total, c.waiting);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.permille, c.permille);
  }
}

}  // namespace
}  // namespace app_test
