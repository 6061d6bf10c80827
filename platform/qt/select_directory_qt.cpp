// The directory chooser on Qt: a dialog of our own in the shape of the windowing library's
// directory-selection dialog. A path box that can be typed in, a folder tree, OK / キャンセル /
// ヘルプ(&H). Browsing the tree moves the process's working directory along (and it stays
// moved), so the next opening starts on the folder last shown.
//
// The folder tree is the classic one: the folders of the current path from the root down, each
// indented one step more than its parent and shown open, the current one selected, then the
// current folder's subfolders one step deeper. Choosing an entry moves there and the tree shows
// that folder's path the same way. No other folder is listed and nothing opens by itself.
//
// Left out from the original dialog's look: the greyed file list and the drive list (there are
// no drive letters here; the tree starts at "/").

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/dialogs.h"
#include "platform/qt/centred_message_box.h"

namespace plat {

namespace {

// Creates `path` with its missing parents. An empty path fails, and so does a relative path
// whose first folder (three or more characters long) does not exist, as the windowing library's
// folder creation does; any other folder that cannot be created is left uncreated, silently.
void ForceDirectories(const QString& path) {
  if (path.isEmpty())
    throw updater::AppError(updater::ErrorKind::kDirectory, msg::kCannotCreateDirectory);
  if (!QDir::isAbsolutePath(path)) {
    const QString first = path.section('/', 0, 0);
    if (first.size() >= 3 && !QFileInfo(first).isDir()) {
      throw updater::AppError(updater::ErrorKind::kDirectory, msg::kCannotCreateDirectory);
    }
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ignored);
}

// True when `folder` is `current` or one of its ancestors.
bool OnPathOf(const QString& folder, const QString& current) {
  return folder == current || current.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

// The file system's folders, each drawn open when it lies on the current folder's path and
// closed otherwise.
class FolderModel : public QFileSystemModel {
 public:
  using QFileSystemModel::QFileSystemModel;
  void SetCurrent(const QString& folder) { current_ = folder; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DecorationRole || index.column() != 0) {
      return QFileSystemModel::data(index, role);
    }
    const bool open = OnPathOf(filePath(index), current_);
    return QApplication::style()->standardIcon(open ? QStyle::SP_DirOpenIcon
                                                    : QStyle::SP_DirClosedIcon);
  }

 private:
  QString current_;
};

// A tree without branch marks: its folders open and close as the current folder moves, not by
// the user's clicks.
class FolderTree : public QTreeView {
 public:
  using QTreeView::QTreeView;

 protected:
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
};

class SelectDirectoryDialog : public QDialog {
 public:
  SelectDirectoryDialog(unsigned options, int help_context) : options_(options) {
    setWindowTitle(QString::fromUtf8("ディレクトリの選択"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    path_ = new QLineEdit(this);
    auto* path_label = new QLabel(QString::fromUtf8("ディレクトリ名(&N):"), this);
    path_label->setBuddy(path_);

    model_ = new FolderModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QDir::rootPath());
    tree_ = new FolderTree(this);
    tree_->setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->header()->hide();
    tree_->setItemsExpandable(false);
    tree_->setExpandsOnDoubleClick(false);
    tree_->setRootIsDecorated(false);
    auto* tree_label = new QLabel(QString::fromUtf8("ディレクトリ(&D):"), this);
    tree_label->setBuddy(tree_);

    auto* ok = new QPushButton(QString::fromUtf8("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    if (help_context != 0) {
      // There is no help file: the button is there, and does nothing.
      buttons->addWidget(new QPushButton(QString::fromUtf8("ヘルプ(&H)"), this));
    }
    buttons->addStretch();

    auto* grid = new QGridLayout(this);
    grid->addWidget(path_label, 0, 0);
    grid->addWidget(path_, 1, 0);
    grid->addWidget(tree_label, 2, 0);
    grid->addWidget(tree_, 3, 0);
    grid->addLayout(buttons, 1, 1, 3, 1);
    setFixedSize(440, 320);

    // Starts on the working directory with its full path in the path box. The model reads
    // folders in the background: each folder that arrives on the way down is opened again
    // until the starting folder itself is in the tree.
    start_ = QDir::currentPath();
    path_->setText(QDir::toNativeSeparators(start_));
    ShowPath(start_);
    Reveal();
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString&) { Reveal(); });
    // Folders arrive in the background, and the model sorts them as they do: each time, the
    // tree shows again only the current path and the current folder's subfolders.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { ShowPath(shown_); });
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { ShowPath(shown_); });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { Browse(current); });
    connect(ok, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }

  QString Path() const { return path_->text(); }
  // A failure raised while accepting (it ends the dialog; SelectDirectory rethrows it).
  std::exception_ptr failure;

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    qt::CentreOnScreen(*this);
    // Scrolling needs the view's real size, which it has once the dialog is on the screen.
    QTimer::singleShot(0, this, [this] { Reveal(); });
  }

 private:
  // Selects the starting folder in the tree (without touching the path box, which the user may
  // already be typing in), until the user browses.
  void Reveal() {
    if (browsed_) return;
    const QModelIndex index = model_->index(start_);
    if (!index.isValid()) return;
    revealing_ = true;
    tree_->setCurrentIndex(index);
    tree_->expand(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    revealing_ = false;
  }

  void Browse(const QModelIndex& current) {
    if (revealing_ || !current.isValid()) return;
    browsed_ = true;
    const QString folder = model_->filePath(current);
    if (!QDir::setCurrent(folder)) return;
    path_->setText(QDir::toNativeSeparators(QDir::currentPath()));
    ShowPath(folder);
    tree_->scrollTo(current);
  }

  // Shows `folder`'s path from the root down, each folder on it open, and its subfolders
  // closed below it; hides every other row. The folders of the path are in the model once
  // asked for by path; their other rows come and go as the model reads them.
  void ShowPath(const QString& folder) {
    const QModelIndex target = model_->index(folder);
    if (!target.isValid()) return;
    shown_ = folder;
    model_->SetCurrent(folder);
    std::vector<QModelIndex> path;
    for (QModelIndex i = target; i.isValid(); i = i.parent()) path.insert(path.begin(), i);
    QModelIndex parent;  // the model's top level, which holds the root
    for (const QModelIndex& on_path : path) {
      for (int row = 0; row < model_->rowCount(parent); ++row) {
        tree_->setRowHidden(row, parent, row != on_path.row());
      }
      tree_->expand(on_path);
      parent = on_path;
    }
    for (int row = 0; row < model_->rowCount(target); ++row) {
      tree_->setRowHidden(row, target, false);
      tree_->collapse(model_->index(row, 0, target));
    }
    tree_->viewport()->update();  // the open and closed folders
  }

  void TryAccept() {
    // No exception may travel through Qt's event loop: it is kept and rethrown after exec().
    try {
      const QString text = path_->text();
      if (text.isEmpty() || !QFileInfo(text).isDir()) {
        if (options_ & sdPrompt) {
          if (MessageDlg(msg::kDirectoryMissingCreate, MsgDlgType::Confirmation, mbYes | mbNo, 0) !=
              ModalResult::Yes) {
            return;  // back to the chooser
          }
        }
        if (options_ & sdPerformCreate) ForceDirectories(text);
      }
      accept();
    } catch (...) {
      failure = std::current_exception();
      reject();
    }
  }

  unsigned options_;
  QString start_;           // the folder the dialog opened on
  QString shown_;           // the folder whose path the tree shows
  bool revealing_ = false;  // the tree moves by itself, not by the user
  bool browsed_ = false;    // the user has moved in the tree
  QLineEdit* path_ = nullptr;
  QTreeView* tree_ = nullptr;
  FolderModel* model_ = nullptr;
};

}  // namespace

bool SelectDirectory(std::string& directory, unsigned options, int help_context) {
  if (!directory.empty()) {
    // Opening on a given folder moves the working directory there, as browsing does.
    QDir::setCurrent(QString::fromStdString(directory));
  }
  SelectDirectoryDialog dialog(options, help_context);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  if (dialog.failure) std::rethrow_exception(dialog.failure);
  if (!accepted) return false;
  directory = dialog.Path().toStdString();
  return true;
}

}  // namespace plat
