#pragma once
// What the banner shows while an update runs: along its lower edge, below the six lines of text,
// a line that says what the update is doing and a bar of the decoded bytes against their total.
// Before the update starts the banner has none of it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/forms.h"
#include "platform/threads.h"

namespace banner {

// The band of image rows the status takes, from kStatusTop to the image's last row; the six
// lines of text end above it.
inline constexpr int kStatusTop = 150;
inline constexpr int kStatusTextTop = 152;
inline constexpr int kBarTop = 174;
inline constexpr int kBarHeight = 10;

struct Status {
  std::string text;  // UTF-8
  int permille = 0;  // how much of the bar is filled, 0 to 1000
  friend bool operator==(const Status&, const Status&) = default;
};

// The status for `done` of `total` bytes decoded; while `waiting` for another run, that is what
// it says. A total of 0 shows an empty bar.
Status StatusOf(std::uint64_t done, std::uint64_t total, bool waiting);

// Shows an update's progress in the banner of `image`, which DrawBanner has painted. Show
// repaints the band only when what it says has changed, so it may be called as often as the
// window's thread likes.
class ProgressBanner {
 public:
  explicit ProgressBanner(plat::Image& image) : image_(image) {}
  void Show(const plat::Progress& progress);

 private:
  plat::Image& image_;
  std::optional<Status> shown_;
};

}  // namespace banner
