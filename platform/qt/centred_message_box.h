#pragma once
// Message boxes and dialogs centred on the screen, as the windowing library places them.

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>
#include <utility>

namespace plat::qt {

// Moves a top-level window so that its outer rectangle is centred on the primary screen.
inline void CentreOnScreen(QWidget& window) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect outer = window.frameGeometry();
  window.move(screen.x() + (screen.width() - outer.width()) / 2,
              screen.y() + (screen.height() - outer.height()) / 2);
}

// A QMessageBox that centres itself once it has its final size (QMessageBox sizes itself while
// it is being shown, after Qt's own placement). Its text is plain text: messages carry paths,
// and a folder named like an HTML tag must be shown as it is, not rendered.
class CentredMessageBox : public QMessageBox {
 public:
  template <typename... Args>
  explicit CentredMessageBox(Args&&... args) : QMessageBox(std::forward<Args>(args)...) {
    setTextFormat(Qt::PlainText);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    CentreOnScreen(*this);
  }
};

}  // namespace plat::qt
