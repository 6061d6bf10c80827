// The drawing surface of an Image control: a kept QImage that the image widget repaints from.

#include <QFontMetrics>
#include <QPainter>

#include "platform/qt/qt_internal.h"

namespace plat {

namespace {
QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }
}  // namespace

Canvas::Impl::Impl(int width, int height, QWidget* view_widget)
    : image(width, height, QImage::Format_RGB32), view(view_widget) {
  // A new bitmap starts white, as the windowing library's bitmaps do.
  image.fill(Qt::white);
}

QFont Canvas::Impl::Font() const {
  QFont font = qt::JapaneseFontForHeight(font_height);
  // Crisp, one-colour glyphs, as the windowing library draws small text into a bitmap: the text
  // colour is exactly the colour asked for, not blended into the background.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::~Canvas() = default;

void Canvas::SetBrushColor(Rgb color) { impl_->brush = ToQColor(color); }
void Canvas::SetBrushStyle(BrushStyle style) { impl_->brush_style = style; }
void Canvas::SetFontHeight(int height) { impl_->font_height = height; }
void Canvas::SetFontColor(Rgb color) { impl_->font_color = ToQColor(color); }

void Canvas::FillRect(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  {
    QPainter painter(&impl_->image);
    painter.fillRect(QRect(left, top, right - left, bottom - top), impl_->brush);
  }
  if (impl_->view) impl_->view->update();
}

void Canvas::TextOut(int x, int y, const std::string& text) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFont font = impl_->Font();
  const QFontMetrics metrics(font);
  {
    QPainter painter(&impl_->image);
    painter.setFont(font);
    if (impl_->brush_style == BrushStyle::Solid) {
      painter.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), impl_->brush);
    }
    painter.setPen(impl_->font_color);
    // (x, y) is the top-left corner of the character cell; Qt draws at the baseline.
    painter.drawText(x, y + metrics.ascent(), s);
  }
  if (impl_->view) impl_->view->update();
}

Rgb Canvas::Pixel(int x, int y) const {
  if (!impl_->image.valid(x, y)) return Rgb{};
  const QRgb p = impl_->image.pixel(x, y);
  return Rgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
             static_cast<std::uint8_t>(qBlue(p))};
}

}  // namespace plat
