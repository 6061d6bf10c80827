#include "mainflow/progress_banner.h"

#include <algorithm>

#include "common/messages.h"
#include "mainflow/banner.h"
#include "platform/graphics.h"

namespace banner {
namespace {

constexpr plat::Rgb kWhite{255, 255, 255};

// Paints `status` over the band, from the gradient up: whatever the band showed before is gone.
void DrawStatus(plat::Canvas& canvas, int width, int height, const Status& status) {
  canvas.SetBrushStyle(plat::BrushStyle::Solid);
  for (int row = kStatusTop; row < height; ++row) {
    canvas.SetBrushColor(plat::Rgb{0, 0, GradientBlue(row, height)});
    canvas.FillRect(0, row, width, row + 1);
  }
  canvas.SetBrushStyle(plat::BrushStyle::Clear);
  canvas.SetFontHeight(kFontHeight);
  canvas.SetFontColor(kWhite);
  canvas.TextOut(kTextLeft, kStatusTextTop, status.text);

  // The bar: a white frame as wide as the text column, filled from the left.
  const int left = kTextLeft, right = width - kTextLeft;
  const int top = kBarTop, bottom = kBarTop + kBarHeight;
  canvas.SetBrushStyle(plat::BrushStyle::Solid);
  canvas.SetBrushColor(kWhite);
  canvas.FillRect(left, top, right, top + 1);
  canvas.FillRect(left, bottom - 1, right, bottom);
  canvas.FillRect(left, top, left + 1, bottom);
  canvas.FillRect(right - 1, top, right, bottom);
  const int inner = right - left - 4;
  const int filled = inner * status.permille / 1000;
  if (filled > 0) canvas.FillRect(left + 2, top + 2, left + 2 + filled, bottom - 2);
}

}  // namespace

Status StatusOf(std::uint64_t done, std::uint64_t total, bool waiting) {
  if (waiting) return Status{msg::kWaitingForOtherUpdate, 0};
  const std::uint64_t capped = std::min(done, total);
  // Whole percents: the bar moves as the figure beside it does.
  const int percent = total == 0 ? 0 : static_cast<int>(capped * 100 / total);
  return Status{std::string(msg::kUpdateRunning) + " " + std::to_string(percent) + "%",
                percent * 10};
}

void ProgressBanner::Show(const plat::Progress& progress) {
  Status status = StatusOf(progress.done.load(), progress.total.load(), progress.waiting.load());
  if (shown_ == status) return;
  DrawStatus(image_.GetCanvas(), image_.Width(), image_.Height(), status);
  // What the picture says, for screen readers and for tests that cannot read pixels.
  image_.SetCaption(status.text);
  shown_ = std::move(status);
}

}  // namespace banner
