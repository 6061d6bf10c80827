#pragma once
// Drives the modal windows a test opens: an action runs on the next modal window once it is on
// the screen, inside that window's own loop (as a user would act on it).

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace qt_test {

// Runs `action` with the next visible modal window other than `current`. Call it before the
// call that opens that window.
inline void OnNextModal(std::function<void(QWidget*)> action, QWidget* current = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, current, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == current || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

}  // namespace qt_test
