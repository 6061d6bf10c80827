// A Qt plugin for the end-to-end scripts: loaded into the unchanged updater by Qt itself
// (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=updater_widget_probe), it lists where the buttons of
// every visible window are, so that a script finds a button by its caption and clicks it through
// the X server like a user, wherever the layout puts it.
//
// The list is the file named by UPDATER_WIDGET_PROBE_FILE, rewritten (atomically, by rename)
// whenever it changes, checked every 50 ms on the GUI thread. One line per visible button:
//   <window title> TAB <caption> TAB <x> <y> <width> <height> TAB <1 enabled, 0 disabled>
// with the position in screen coordinates. Without the variable the plugin does nothing.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QObject>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

class WidgetProbe : public QObject {
 public:
  explicit WidgetProbe(QString path) : path_(std::move(path)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Snapshot(); });
    timer_.start(50);
  }

 private:
  void Snapshot() {
    QString list;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        const QPoint at = button->mapToGlobal(QPoint(0, 0));
        list += QStringLiteral("%1\t%2\t%3 %4 %5 %6\t%7\n")
                    .arg(window->windowTitle(), button->text())
                    .arg(at.x())
                    .arg(at.y())
                    .arg(button->width())
                    .arg(button->height())
                    .arg(button->isEnabled() ? 1 : 0);
      }
    }
    if (list == last_) return;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(list.toUtf8());
    if (file.commit()) last_ = list;
  }

  QString path_;
  QString last_ = QStringLiteral("(none yet)");
  QTimer timer_;
};

class WidgetProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "widget_probe.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    const QString path = qEnvironmentVariable("UPDATER_WIDGET_PROBE_FILE");
    if (key != QLatin1String("updater_widget_probe") || path.isEmpty()) return nullptr;
    return new WidgetProbe(path);
  }
};

}  // namespace

#include "widget_probe.moc"
