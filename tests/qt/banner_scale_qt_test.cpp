// The main window at the scale factors of today's desktops (QT_SCALE_FACTOR 1, 1.5 and 2): the
// banner's text is rasterised at the screen's resolution, as sharp at 1.5 and 2 as at 1, not a
// bitmap of the logical size enlarged. A screenshot of the window at each factor goes to the
// artifacts (main-window-scale-<factor>.png).

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "mainflow/banner.h"
#include "mainflow/unit1.h"
#include "platform/qt/form_window.h"
#include "platform/qt/qt_internal.h"
#include "tests/qt/qt_test_env.h"

namespace {

struct Scale {
  const char* env;  // QT_SCALE_FACTOR
  double ratio;
  int period;  // a bitmap enlarged by `ratio` has its pixel edges repeat every `period` pixels
};

void PrintTo(const Scale& scale, std::ostream* os) { *os << "QT_SCALE_FACTOR=" << scale.env; }

// Runs each test with the application made at its scale factor.
class BannerScaleTest : public qt_test::QtTest, public ::testing::WithParamInterface<Scale> {
 protected:
  void SetUp() override {
    setenv("QT_SCALE_FACTOR", GetParam().env, /*overwrite=*/1);
    QtTest::SetUp();
  }
  void TearDown() override {
    QtTest::TearDown();
    unsetenv("QT_SCALE_FACTOR");
  }
};

enum class Kind { Background, Text, Between };

// The banner's background is pure blue (red and green 0); its text is white.
Kind KindOf(QRgb p) {
  if (qRed(p) == 0 && qGreen(p) == 0) return Kind::Background;
  if (qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255) return Kind::Text;
  return Kind::Between;
}

// What horizontal scan lines through the text lines show of its edges.
struct Edges {
  long edges = 0;                // changes between background and text (through any Between)
  long between = 0;              // pixels that are neither background nor text
  std::vector<long> at_residue;  // edges by device x modulo the period
  double BetweenPerEdge() const { return edges ? static_cast<double>(between) / edges : 0; }
  double RarestResidueShare() const {
    long rarest = edges;
    for (long n : at_residue) rarest = std::min(rarest, n);
    return edges ? static_cast<double>(rarest) / edges : 0;
  }
};

Edges MeasureTextEdges(const QImage& banner, double ratio, int period) {
  Edges e;
  e.at_residue.assign(period, 0);
  for (const banner::Line& line : banner::Lines()) {
    const int first = static_cast<int>(std::lround(line.top * ratio));
    const int last = static_cast<int>(std::lround((line.top + banner::kFontHeight) * ratio));
    for (int y = first; y < last && y < banner.height(); ++y) {
      Kind previous = KindOf(banner.pixel(0, y));
      Kind outside = previous;  // the last Background or Text kind seen
      for (int x = 1; x < banner.width(); ++x) {
        const Kind k = KindOf(banner.pixel(x, y));
        if (k == Kind::Between) ++e.between;
        if (k != previous && k != Kind::Between && k != outside) {
          ++e.edges;
          ++e.at_residue[x % period];
        }
        if (k != Kind::Between) outside = k;
        previous = k;
      }
    }
  }
  return e;
}

std::string FactorName(const Scale& s) { return s.env; }

TEST_P(BannerScaleTest, TextIsAsSharpAsAtFactorOneAndPaintedUnscaled) {
  const Scale scale = GetParam();
  updater::TForm1 form;
  form.DrawBanner();  // as the app does: before the window is shown
  QWidget& window = *form.impl().window;
  window.show();
  QWidget& view = *form.FindImage("Image1").impl().widget;
  ASSERT_DOUBLE_EQ(view.devicePixelRatioF(), scale.ratio) << "QT_SCALE_FACTOR not taken up";

  const QPixmap shot = window.grab();
  const std::filesystem::path shots = UPDATER_SCREENSHOT_DIR;
  std::filesystem::create_directories(shots);
  const std::string file = (shots / ("main-window-scale-" + FactorName(scale) + ".png")).string();
  EXPECT_TRUE(shot.save(QString::fromStdString(file))) << file;

  // What the widget shows, at the device's resolution.
  const QImage banner = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(banner.size(), QSize(std::lround(512 * scale.ratio), std::lround(193 * scale.ratio)));

  const Edges e = MeasureTextEdges(banner, scale.ratio, scale.period);
  RecordProperty("edges", std::to_string(e.edges));
  RecordProperty("between_per_edge", std::to_string(e.BetweenPerEdge()));
  RecordProperty("rarest_residue_share", std::to_string(e.RarestResidueShare()));
  std::printf("factor %s: %ld edges, %.3f in-between pixels per edge, rarest residue %.3f\n",
              scale.env, e.edges, e.BetweenPerEdge(), e.RarestResidueShare());
  // The six lines have hundreds of glyph edges at any factor.
  EXPECT_GT(e.edges, 1000 * scale.ratio);
  // One-colour text: no blur at the edges (at factor 1 there is none either).
  EXPECT_LT(e.BetweenPerEdge(), 0.05);
  // Edges fall on every device column, not only where an enlarged logical pixel would end:
  // each residue of x modulo the period holds a fair share of them (an enlarged bitmap leaves
  // at least one residue empty).
  if (scale.period > 1) {
    EXPECT_GT(e.RarestResidueShare(), 0.5 / scale.period);
  }
}

TEST_P(BannerScaleTest, BitmapOfAnotherScreensRatioIsMadeAgainWhenPainted) {
  // As after the window moved here from a screen of another ratio: the widget repaints the
  // banner at its own ratio, as sharp as one drawn here.
  const Scale scale = GetParam();
  updater::TForm1 form;
  form.DrawBanner();
  QWidget& window = *form.impl().window;
  window.show();
  plat::Canvas::Impl& canvas = form.FindImage("Image1").GetCanvas().impl();
  const QImage drawn_here = canvas.image.convertToFormat(QImage::Format_RGB32);
  canvas.SetRatio(scale.ratio == 1 ? 2 : 1);
  ASSERT_NE(canvas.image.size(), drawn_here.size());
  const QImage painted = form.FindImage("Image1").impl().widget->grab().toImage().convertToFormat(
      QImage::Format_RGB32);
  EXPECT_EQ(canvas.ratio, scale.ratio);
  EXPECT_TRUE(painted == drawn_here);
}

INSTANTIATE_TEST_SUITE_P(Factors, BannerScaleTest,
                         ::testing::Values(Scale{"1", 1.0, 1}, Scale{"1.5", 1.5, 3},
                                           Scale{"2", 2.0, 2}),
                         [](const ::testing::TestParamInfo<Scale>& info) {
                           std::string name = info.param.env;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return "x" + name;
                         });

}  // namespace
