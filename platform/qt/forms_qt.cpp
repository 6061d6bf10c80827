// Forms and controls on Qt Widgets: a top-level QWidget per form, QPushButton / QLabel / an
// image widget per control at the layout's client positions.
//
// Outer geometry. The layouts give Form1's size as the outer size, frame included, and Form3's
// as the client size. Qt knows a window's frame only once the window is shown, and only where
// a window manager decorates it. The form therefore keeps a frame model: the frame the platform
// reported once it has reported one, otherwise EstimatedFrameMargins(). Left/Top/Width/Height
// are the client geometry grown by that frame (equal to QWidget::frameGeometry() once the
// platform reported it); SetLeft/SetTop place the client so that the outer corner lands where
// asked. When the platform reports a frame that differs from the model, an outer-size form is
// re-fitted (client = outer - frame) and re-placed, so the outer size stays 538 x 291.

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/qt/form_window.h"
#include "platform/qt/qt_internal.h"

namespace plat::qt {

FormWindow::FormWindow(Form& form) : QWidget(nullptr), form_(form) {}

void FormWindow::closeEvent(QCloseEvent* event) {
  // The close box closes the form the program's way (ends a modal loop, or the application);
  // while the program is busy with a run that must not be cut short, nothing closes it.
  event->ignore();
  if (Application::Get().Busy()) {
    // Refused: said with the platform's refusal sound and by drawing the user's eye to the
    // window, as a modal window refuses a click on its owner.
    QApplication::beep();
    QApplication::alert(this);
    return;
  }
  form_.Close();
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
  // Reached when no child took the key: a focused QPushButton passes Return and Enter on (its
  // autoDefault is off, which keeps its look), and Space never gets here from a button.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  auto* target = qobject_cast<QPushButton*>(focusWidget());
  if (!target) {
    for (const auto& control : form_.Controls()) {
      if (control->Kind() != ControlKind::Button) continue;
      target = static_cast<QPushButton*>(control->impl().widget);
      break;
    }
  }
  event->accept();
  if (target && target->isEnabled()) target->click();
}

void FormWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  form_.impl().UpdateFrame();
  // A window manager reports the frame it adds some time after the window is mapped, without
  // necessarily moving or resizing the client: look again once it has had the time.
  for (int delay_ms : {0, 100, 500}) {
    QTimer::singleShot(delay_ms, this, [this] { form_.impl().UpdateFrame(); });
  }
}

void FormWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  form_.impl().UpdateFrame();
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  form_.impl().UpdateFrame();
}

void ImageView::SetSource(Canvas::Impl* source) {
  source_ = source;
  update();
}

void ImageView::paintEvent(QPaintEvent*) {
  if (!source_) return;
  source_->SetRatio(devicePixelRatioF());
  QPainter painter(this);
  painter.drawImage(0, 0, source_->image);
}

QMargins EstimatedFrameMargins(BorderStyle border) {
  return border == BorderStyle::Sizeable ? QMargins(4, 23, 4, 4) : QMargins(3, 22, 3, 3);
}

}  // namespace plat::qt

namespace plat {

// ---- Form::Impl ----

Form::Impl::Impl(Form& form)
    : self(form), layout(form.Layout()), window(std::make_unique<qt::FormWindow>(form)) {}

Form::Impl::~Impl() = default;

QMargins Form::Impl::Frame() const {
  return platform_frame.value_or(qt::EstimatedFrameMargins(layout.border));
}

QSize Form::Impl::ClientSize() const {
  if (layout.size_kind == SizeKind::Client) return QSize(layout.width, layout.height);
  const QMargins f = Frame();
  return QSize(layout.width - f.left() - f.right(), layout.height - f.top() - f.bottom());
}

void Form::Impl::UpdateFrame() {
  if (!window || !window->isVisible()) return;
  const QRect client = window->geometry();
  const QRect outer = window->frameGeometry();
  const QMargins reported(client.left() - outer.left(), client.top() - outer.top(),
                          outer.right() - client.right(), outer.bottom() - client.bottom());
  // No decorations (X without a window manager): the model keeps its estimate. (Qt's
  // offscreen platform reports a 2-pixel frame, which the tests use.)
  if (reported.isNull() || platform_frame == reported) return;
  if (platform_frame) wanted_outer = outer.topLeft();
  platform_frame = reported;
  const QSize size = ClientSize();
  if (layout.border == BorderStyle::Dialog) window->setFixedSize(size);
  window->resize(size);
  Place();
}

void Form::Impl::Place() {
  // setGeometry places the client area (QWidget::move would place the frame, which Qt only
  // knows once the window is shown); the frame model says where the client goes.
  const QMargins f = Frame();
  window->setGeometry(QRect(wanted_outer + QPoint(f.left(), f.top()), window->size()));
}

// ---- Form ----

Form::Form(const FormLayout& layout) : layout_(layout), impl_(std::make_unique<Impl>(*this)) {
  qt::FormWindow& w = *impl_->window;
  if (layout.border == BorderStyle::Dialog) {
    w.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                     Qt::MSWindowsFixedSizeDialogHint);
    w.setFixedSize(impl_->ClientSize());
  } else {
    w.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                     Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    w.resize(impl_->ClientSize());
  }
  w.setWindowTitle(QString::fromStdString(layout.caption));
  w.setFont(qt::JapaneseFontForHeight(layout.font.height));
  QPalette palette = w.palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  w.setPalette(palette);
  w.setAutoFillBackground(true);
  impl_->wanted_outer =
      w.geometry().topLeft() - QPoint(impl_->Frame().left(), impl_->Frame().top());

  CreateControls();
  QWidget* previous = nullptr;
  for (const auto& control : controls_) {
    QWidget* widget = control->impl().widget;
    if (widget->focusPolicy() == Qt::NoFocus) continue;
    // Keyboard order is the layout's order; the first such control has the focus at first.
    if (previous) {
      QWidget::setTabOrder(previous, widget);
    } else {
      widget->setFocus();
    }
    previous = widget;
  }
}

Form::~Form() {
  // Controls first (they delete their widgets), then the window.
  controls_.clear();
}

std::string Form::Caption() const { return impl_->window->windowTitle().toStdString(); }

int Form::Left() const { return impl_->window->geometry().x() - impl_->Frame().left(); }
int Form::Top() const { return impl_->window->geometry().y() - impl_->Frame().top(); }
int Form::Width() const {
  const QMargins f = impl_->Frame();
  return impl_->window->geometry().width() + f.left() + f.right();
}
int Form::Height() const {
  const QMargins f = impl_->Frame();
  return impl_->window->geometry().height() + f.top() + f.bottom();
}

void Form::SetLeft(int left) {
  impl_->wanted_outer.setX(left);
  impl_->Place();
}

void Form::SetTop(int top) {
  impl_->wanted_outer.setY(top);
  impl_->Place();
}

int Form::ClientWidth() const { return impl_->window->width(); }
int Form::ClientHeight() const { return impl_->window->height(); }

bool Form::Visible() const { return impl_->window->isVisible(); }

int Form::ShowModal() {
  impl_->in_show_modal = true;
  impl_->close_requested = false;
  if (OnShow) RunHandler(OnShow);
  impl_->in_show_modal = false;
  if (impl_->close_requested) return 0;  // closed itself while being shown

  qt::FormWindow& w = *impl_->window;
  // Application-modal: every other window of the program takes no input until this one closes.
  w.setWindowModality(Qt::ApplicationModal);
  w.show();
  w.raise();
  w.activateWindow();
  QEventLoop loop;
  impl_->modal_loop = &loop;
  loop.exec();
  impl_->modal_loop = nullptr;
  w.hide();
  w.setWindowModality(Qt::NonModal);
  return 0;
}

void Form::Close() {
  if (impl_->modal_loop) {
    impl_->modal_loop->exit(0);  // ShowModal hides the window once its loop has returned
    return;
  }
  if (impl_->in_show_modal) impl_->close_requested = true;
  impl_->window->hide();
  Application::Impl& app = Application::Get().impl();
  if (Application::Get().MainForm() == this) {
    app.main_closed = true;
    // Ends the main loop once any nested loop (a message box) has returned to it.
    if (app.main_loop) app.main_loop->exit(0);
  }
}

// ---- Control ----

Control::Control(Form& owner, const ControlLayout& layout)
    : owner_(owner), layout_(layout), impl_(std::make_unique<Impl>()) {
  QWidget* parent = owner.impl().window.get();
  const QString caption = QString::fromStdString(layout.caption);
  switch (layout.kind) {
    case ControlKind::Button: {
      auto* button = new QPushButton(caption, parent);
      button->setAutoDefault(false);
      QObject::connect(button, &QPushButton::clicked, [this] { Click(); });
      impl_->widget = button;
      break;
    }
    case ControlKind::Label: {
      auto* label = new QLabel(caption, parent);
      label->setTextFormat(Qt::PlainText);  // a caption is shown as it is, never as markup
      impl_->widget = label;
      break;
    }
    case ControlKind::Image:
      impl_->widget = new qt::ImageView(parent);
      break;
  }
  impl_->widget->setGeometry(layout.left, layout.top, layout.width, layout.height);
}

Control::~Control() { delete impl_->widget; }

int Control::Left() const { return impl_->widget->x(); }
int Control::Top() const { return impl_->widget->y(); }
int Control::Width() const { return impl_->widget->width(); }
int Control::Height() const { return impl_->widget->height(); }
std::string Control::Caption() const {
  if (auto* button = qobject_cast<QAbstractButton*>(impl_->widget)) {
    return button->text().toStdString();
  }
  if (auto* label = qobject_cast<QLabel*>(impl_->widget)) return label->text().toStdString();
  return impl_->widget->accessibleName().toStdString();
}

void Control::SetCaption(const std::string& caption) {
  const QString text = QString::fromStdString(caption);
  if (auto* button = qobject_cast<QAbstractButton*>(impl_->widget)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(impl_->widget)) {
    label->setText(text);
  } else {
    impl_->widget->setAccessibleName(text);
  }
}

bool Control::Enabled() const { return impl_->widget->isEnabledTo(owner_.impl().window.get()); }

void Control::SetEnabled(bool enabled) { impl_->widget->setEnabled(enabled); }

void Control::Click() {
  if (!Enabled() || !OnClick) return;
  RunHandler(OnClick);
}

// ---- Image ----

Image::~Image() {
  static_cast<qt::ImageView*>(impl().widget)->SetSource(nullptr);
  canvas_.reset();
}

Canvas& Image::GetCanvas() {
  if (!canvas_) {
    auto* view = static_cast<qt::ImageView*>(impl().widget);
    canvas_.reset(new Canvas(std::make_unique<Canvas::Impl>(Width(), Height(), view)));
    view->SetSource(&canvas_->impl());
  }
  return *canvas_;
}

// ---- Screen ----

int ScreenWidth() { return QGuiApplication::primaryScreen()->geometry().width(); }
int ScreenHeight() { return QGuiApplication::primaryScreen()->geometry().height(); }

}  // namespace plat
