// The application object on Qt: the QApplication, the forms it owns, the main loop and the
// default error display.

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QIcon>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "platform/application.h"
#include "platform/qt/centred_message_box.h"
#include "platform/qt/form_window.h"
#include "platform/qt/qt_internal.h"

namespace plat::qt {

namespace {
// QApplication is given the program's name and nothing else: the program takes no command
// line, and Qt's own options (-reverse, -style, -platform, -qwindowtitle ...) must not change
// it. The name is main()'s argv[0], or "updater" when main() did not pass it (tests).
int g_argc = 1;
char g_default_name[] = "updater";
char* g_argv[] = {g_default_name, nullptr};

// The window icon: a small blue banner with a white arrow pointing down, drawn here so that the
// program carries no image file.
QIcon MakeAppIcon() {
  QPixmap pixmap(32, 32);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 0, 32);
  gradient.setColorAt(0, QColor(0, 0, 255));
  gradient.setColorAt(1, QColor(0, 0, 96));
  painter.fillRect(pixmap.rect(), gradient);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRect(13, 5, 6, 12);
  const QPoint arrow[] = {QPoint(7, 16), QPoint(25, 16), QPoint(16, 27)};
  painter.drawPolygon(arrow, 3);
  painter.end();
  return QIcon(pixmap);
}
}  // namespace

void SetArguments(int argc, char** argv) {
  g_argv[0] = argc > 0 && argv && argv[0] ? argv[0] : g_default_name;
}

}  // namespace plat::qt

namespace plat {

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() {
  // Reached only at process exit without Shutdown(); the windowing system may already be gone,
  // so the forms and the QApplication are left to the OS.
  for (auto& form : forms_) (void)form.release();
  (void)impl_->app.release();
}

void Application::Initialize() {
  if (impl_->app) return;
  qt::g_argc = 1;  // QApplication may have taken options out of the array before
  impl_->app = std::make_unique<QApplication>(qt::g_argc, qt::g_argv);
  // The application ends when its main form closes, not when a message box that stood alone
  // (before the main form was visible) closes.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(qt::JapaneseFontForHeight(-12));
  QApplication::setWindowIcon(qt::MakeAppIcon());
  impl_->title = TitleFromExecutablePath(QCoreApplication::applicationFilePath().toStdString());
}

void Application::FormAdopted(Form&) {}

void Application::Run() {
  Form* main = MainForm();
  if (!main) return;
  impl_->main_closed = false;
  if (main->OnShow) RunHandler(main->OnShow);
  if (impl_->main_closed) return;  // closed itself while being shown
  main->impl().window->show();
  QEventLoop loop;
  impl_->main_loop = &loop;
  loop.exec();
  impl_->main_loop = nullptr;
}

void Application::ProcessMessages() { QCoreApplication::processEvents(); }

void Application::WaitWhileBusy(const BackgroundJob& job, const std::string&, const Progress*,
                                const std::function<void()>& show_progress) {
  // Linux has no place that shows a program's progress for every desktop, nor an end of the
  // session to hold off: a busy cursor over the program's windows says that it is working.
  QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&job, &loop, &show_progress] {
    if (show_progress) show_progress();
    if (job.Done()) loop.quit();
  });
  poll.start(10);
  if (!job.Done()) loop.exec();
  QApplication::restoreOverrideCursor();
}

void Application::ShowProgressFailed() {}

void Application::ShowException(const std::exception& e) {
  const std::string text = ErrorDisplayText(e.what());
  if (!impl_->app) {
    // No windowing system yet: the terminal is the only display there is.
    std::fprintf(stderr, "%s: %s\n", Title().c_str(), text.c_str());
    return;
  }
  qt::CentredMessageBox box(QMessageBox::Critical, QString::fromStdString(Title()),
                            QString::fromStdString(text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

std::string Application::Title() const {
  if (!impl_->title.empty()) return impl_->title;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return TitleFromExecutablePath(ec ? std::string("updater") : exe.string());
}

void Application::Shutdown() {
  DestroyForms();
  impl_->main_loop = nullptr;
  impl_->main_closed = false;
  impl_->app.reset();
  impl_->title.clear();
}

}  // namespace plat
