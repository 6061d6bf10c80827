// The drawing surface of an Image control: a kept QImage at the screen's resolution that the
// image widget repaints from (qt_internal.h says how it is held).

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/qt/qt_internal.h"

namespace plat {

namespace {
QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// A blank (white) bitmap of `size` logical pixels at `ratio`, `device` pixels in all.
QImage BlankBitmap(QSize device, qreal ratio) {
  QImage image(device, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  // A new bitmap starts white, as the windowing library's bitmaps do.
  image.fill(Qt::white);
  return image;
}

// The font of a TextOut: the Japanese face at the layout height.
QFont FontFor(int font_height) {
  QFont font = qt::JapaneseFontForHeight(font_height);
  // Crisp, one-colour glyphs, as the windowing library draws small text into a bitmap: the text
  // colour is exactly the colour asked for, not blended into the background.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}
}  // namespace

Canvas::Impl::Impl(int width, int height, QWidget* view_widget)
    : size(width, height),
      ratio(view_widget ? view_widget->devicePixelRatioF() : 1),
      image(BlankBitmap(QSize(Device(width), Device(height)), ratio)),
      view(view_widget) {}

QFont Canvas::Impl::Font() const { return FontFor(font_height); }

int Canvas::Impl::Device(int logical) const {
  return ratio == 1 ? logical : static_cast<int>(std::lround(logical * ratio));
}

void Canvas::Impl::FillDevice(const QRect& logical, const QColor& color) {
  const QRect device(QPoint(Device(logical.left()), Device(logical.top())),
                     QPoint(Device(logical.left() + logical.width()) - 1,
                            Device(logical.top() + logical.height()) - 1));
  if (device.isEmpty()) return;
  // In device pixels, so that each logical pixel is filled whole and only it.
  image.setDevicePixelRatio(1);
  {
    QPainter painter(&image);
    painter.fillRect(device, color);
  }
  image.setDevicePixelRatio(ratio);
}

void Canvas::Impl::Draw(const Call& call) {
  if (call.kind == Call::Kind::Fill) {
    FillDevice(call.rect, call.brush);
    return;
  }
  if (call.brush_style == BrushStyle::Solid) FillDevice(call.rect, call.brush);
  const QFont font = FontFor(call.font_height);
  // The painter scales by the bitmap's ratio: the text is laid out in logical pixels and its
  // glyphs are rasterised at the device's resolution.
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(call.font_color);
  // The rectangle's corner is the top-left of the character cell; Qt draws at the baseline.
  painter.drawText(call.rect.left(), call.rect.top() + QFontMetrics(font).ascent(), call.text);
}

void Canvas::Impl::Record(Call call) {
  Draw(call);
  if (!calls_kept) return;
  const bool opaque = call.kind == Call::Kind::Fill || call.brush_style == BrushStyle::Solid;
  if (opaque) {
    std::erase_if(calls,
                  [&call](const Call& earlier) { return call.rect.contains(earlier.covers); });
  }
  calls.push_back(std::move(call));
  if (calls.size() > kMaxCalls) {
    calls_kept = false;
    calls = {};
  }
}

void Canvas::Impl::SetRatio(qreal new_ratio) {
  if (new_ratio == ratio || new_ratio <= 0) return;
  const QImage old = image;
  ratio = new_ratio;
  image = BlankBitmap(QSize(Device(size.width()), Device(size.height())), ratio);
  if (calls_kept) {
    for (const Call& call : calls) Draw(call);
    return;
  }
  QPainter painter(&image);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), size), old);
}

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::~Canvas() = default;

void Canvas::SetBrushColor(Rgb color) { impl_->brush = ToQColor(color); }
void Canvas::SetBrushStyle(BrushStyle style) { impl_->brush_style = style; }
void Canvas::SetFontHeight(int height) { impl_->font_height = height; }
void Canvas::SetFontColor(Rgb color) { impl_->font_color = ToQColor(color); }

void Canvas::FillRect(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const QRect rect(left, top, right - left, bottom - top);
  impl_->Record({Impl::Call::Kind::Fill, rect, rect, QString(), impl_->brush, BrushStyle::Solid,
                 impl_->font_height, impl_->font_color});
  if (impl_->view) impl_->view->update();
}

void Canvas::TextOut(int x, int y, const std::string& text) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics metrics(impl_->Font());
  // The solid box is the text's cell; glyphs may reach a little outside it.
  const QRect box(x, y, metrics.horizontalAdvance(s), metrics.height());
  const QRect covers = box.united(metrics.boundingRect(s).translated(x, y + metrics.ascent()))
                           .adjusted(-2, -2, 2, 2);
  impl_->Record({Impl::Call::Kind::Text, box, covers, s, impl_->brush, impl_->brush_style,
                 impl_->font_height, impl_->font_color});
  if (impl_->view) impl_->view->update();
}

Rgb Canvas::Pixel(int x, int y) const {
  // The device pixel at the top-left corner of the logical one.
  if (x < 0 || y < 0 || x >= impl_->size.width() || y >= impl_->size.height()) return Rgb{};
  const QRgb p = impl_->image.pixel(impl_->Device(x), impl_->Device(y));
  return Rgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
             static_cast<std::uint8_t>(qBlue(p))};
}

}  // namespace plat
