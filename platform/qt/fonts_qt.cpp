// The Japanese face that stands in for the layouts' "ＭＳ Ｐゴシック", and the layout font heights.

#include <QFontMetrics>
#include <QStringList>

#include "platform/qt/qt_internal.h"

namespace plat::qt {

QFont JapaneseFont() {
  QFont font;
  // IPAPGothic (fonts-ipafont-gothic) is proportional like the face it replaces; the others are
  // fallbacks for systems without it.
  font.setFamilies(QStringList{"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic"});
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont JapaneseFontForHeight(int height) {
  QFont font = JapaneseFont();
  if (height < 0) {
    font.setPixelSize(-height);
    return font;
  }
  if (height == 0) height = 12;  // "the default height" of the windowing library's fonts
  // A cell height: the largest pixel size whose ascent + descent fits the cell.
  for (int pixels = height; pixels > 1; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() <= height) return font;
  }
  font.setPixelSize(1);
  return font;
}

}  // namespace plat::qt
