#pragma once
// The Qt widgets behind a Form and behind an Image control.

#include <QWidget>

#include "platform/forms.h"
#include "platform/graphics.h"

namespace plat::qt {

// The top-level window of a Form. The close box does what Form::Close does (refused, with the
// refusal sound and the window flashed, while the application is busy); shows, moves and
// resizes let the form learn the frame the platform gave it. The keyboard is a dialog's: Return
// or Enter presses the focused button, or the default button (the form's first button, first
// in the keyboard order) when no button has the focus; Space presses the focused button (the
// button's own handling). A disabled button is never pressed.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(Form& form);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Form& form_;
};

// The widget of an Image control: paints the canvas bitmap once the canvas exists, the form's
// background before that. The bitmap is painted pixel for pixel, made again first when the
// widget's device pixel ratio is not the bitmap's (the window went to another screen).
class ImageView : public QWidget {
 public:
  explicit ImageView(QWidget* parent) : QWidget(parent) {}
  void SetSource(Canvas::Impl* source);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Canvas::Impl* source_ = nullptr;
};

}  // namespace plat::qt
