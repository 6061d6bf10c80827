#include "mainflow/banner.h"

namespace banner {

namespace {
// The product's name, between the corner brackets of the first line.
constexpr const char* kProductName = "ピルカモネ";
}  // namespace

const std::array<Line, 6>& Lines() {
  static const std::array<Line, 6> lines{{
      {10, std::string("『") + kProductName + "』を"},
      {30, "お買い求めいただき、まことにありがとうございます。"},
      {50, "このたびは、製品の不具合により、お客様各位に多大なご迷惑を"},
      {70, "おかけしましたこと、深くお詫び申し上げます。"},
      {95, "本プログラムは製品の不具合を修正するものです。"},
      {130, "[アップデート開始] ボタンで自動的にアップデートを開始します。"},
  }};
  return lines;
}

std::uint8_t GradientBlue(int row, int height) {
  return static_cast<std::uint8_t>(((height - row) * 255) / height);
}

}  // namespace banner
