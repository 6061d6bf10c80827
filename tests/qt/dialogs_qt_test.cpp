// Message boxes, the default error display and the directory chooser, as real Qt dialogs.

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_internal.h"
#include "tests/qt/modal_driver.h"
#include "tests/qt/qt_test_env.h"

namespace {

namespace fs = std::filesystem;
using qt_test::OnNextModal;

// The texts of the box's buttons, sorted (Qt lays buttons out by role, not in adding order).
std::vector<std::string> ButtonTexts(QMessageBox& box) {
  std::vector<std::string> texts;
  for (QAbstractButton* button : box.buttons()) texts.push_back(button->text().toStdString());
  std::sort(texts.begin(), texts.end());
  return texts;
}

QAbstractButton* ButtonWithText(QWidget& window, const std::string& text) {
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (button->text().toStdString() == text) return button;
  }
  return nullptr;
}

void PressEscape(QWidget* window) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
}

// Where a window centred on the screen has its centre.
QPoint ScreenCentre() { return QGuiApplication::primaryScreen()->geometry().center(); }

class DialogsQtTest : public qt_test::QtTest {};

struct MessageCase {
  plat::MsgDlgType type;
  unsigned buttons;
  const char* title;
  QMessageBox::Icon icon;
  std::vector<std::string> texts;  // the first is the default button
  plat::ModalResult on_escape;
};

TEST_F(DialogsQtTest, MessageBoxesHaveTheTypesTitleIconAndJapaneseButtons) {
  using plat::ModalResult;
  const MessageCase cases[] = {
      {plat::MsgDlgType::Information,
       plat::mbOK,
       "情報",
       QMessageBox::Information,
       {"OK"},
       ModalResult::OK},
      {plat::MsgDlgType::Confirmation,
       plat::mbYes | plat::mbNo,
       "確認",
       QMessageBox::Question,
       {"はい(&Y)", "いいえ(&N)"},
       ModalResult::No},
      {plat::MsgDlgType::Warning,
       plat::mbOK | plat::mbCancel,
       "警告",
       QMessageBox::Warning,
       {"OK", "キャンセル"},
       ModalResult::Cancel},
      {plat::MsgDlgType::Error,
       plat::mbYes | plat::mbNo | plat::mbCancel,
       "エラー",
       QMessageBox::Critical,
       {"はい(&Y)", "いいえ(&N)", "キャンセル"},
       ModalResult::Cancel},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Esc gives the case's result; the first button is the default.
    OnNextModal([&](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle().toStdString(), c.title);
      EXPECT_EQ(box->text().toStdString(), "本文");
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->frameGeometry().center(), ScreenCentre());
      std::vector<std::string> sorted = c.texts;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(ButtonTexts(*box), sorted);
      ASSERT_NE(box->defaultButton(), nullptr);
      EXPECT_EQ(box->defaultButton()->text().toStdString(), c.texts.front());
      PressEscape(box);
    });
    EXPECT_EQ(plat::MessageDlg("本文", c.type, c.buttons, 0), c.on_escape);
  }
}

TEST_F(DialogsQtTest, MessageBoxReturnsTheButtonPressed) {
  const std::pair<const char*, plat::ModalResult> presses[] = {
      {"はい(&Y)", plat::ModalResult::Yes},
      {"いいえ(&N)", plat::ModalResult::No},
      {"キャンセル", plat::ModalResult::Cancel},
  };
  for (auto [text, result] : presses) {
    SCOPED_TRACE(text);
    OnNextModal([text = std::string(text)](QWidget* box) { ButtonWithText(*box, text)->click(); });
    EXPECT_EQ(plat::MessageDlg("?", plat::MsgDlgType::Confirmation,
                               plat::mbYes | plat::mbNo | plat::mbCancel, 0),
              result);
  }
}

TEST_F(DialogsQtTest, ErrorDisplayIsAStopBoxTitledWithTheApplicationTitle) {
  plat::Application& app = plat::Application::Get();
  OnNextModal([&](QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle().toStdString(), app.Title());
    EXPECT_EQ(box->text().toStdString(), "ファイル /x/zk_data2.zvk を作成できません.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(ButtonTexts(*box), std::vector<std::string>{"OK"});
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    box->button(QMessageBox::Ok)->click();
  });
  app.ShowException(updater::AppError(updater::ErrorKind::kFile,
                                      msg::Format(msg::kCannotCreateFile, "/x/zk_data2.zvk")));
  // The title comes from the executable's real file name (not from argv[0]).
  EXPECT_EQ(app.Title(), "qt_dialogs_test");
}

// A folder may be named like markup; every box shows its text exactly as it is.
TEST_F(DialogsQtTest, MarkupInAMessageIsShownAsItStands) {
  const std::string path = "/home/u/<b>ゲーム</b>&amp;<img src=x>/zk_data2.zvk";
  const std::string message = msg::Format(msg::kCannotCreateFile, path);
  for (bool error_display : {true, false}) {
    SCOPED_TRACE(error_display ? "error display" : "message box");
    bool seen = false;
    OnNextModal([&](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      // What the user reads: the label inside the box.
      bool shown = false;
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().toStdString().starts_with("ファイル ")) {
          EXPECT_EQ(label->textFormat(), Qt::PlainText);
          EXPECT_EQ(label->text().toStdString(), message + (error_display ? "." : ""));
          shown = true;
        }
      }
      EXPECT_TRUE(shown);
      seen = true;
      box->buttons().front()->click();
    });
    if (error_display) {
      plat::Application::Get().ShowException(updater::AppError(updater::ErrorKind::kFile, message));
    } else {
      plat::MessageDlg(message, plat::MsgDlgType::Information, plat::mbOK, 0);
    }
    EXPECT_TRUE(seen);
  }
}

// The program takes no command line: Qt's own options on it must change nothing.
TEST(QtCommandLineTest, QtOptionsOnTheCommandLineChangeNothing) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  char name[] = "updater", reverse[] = "-reverse", title_option[] = "-qwindowtitle",
       title[] = "injected", platform_option[] = "-platform", platform[] = "no-such-platform";
  char* argv[] = {name, reverse, title_option, title, platform_option, platform, nullptr};
  plat::qt::SetArguments(6, argv);
  plat::Application& app = plat::Application::Get();
  app.Initialize();  // "-platform no-such-platform" taken up would abort here
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(QGuiApplication::platformName().toStdString(), "offscreen");
  EXPECT_EQ(QCoreApplication::arguments(), QStringList{"updater"});
  app.Shutdown();
  plat::qt::SetArguments(0, nullptr);
}

// The directory chooser, opened in a temporary working directory.
class SelectDirectoryTest : public DialogsQtTest {
 protected:
  void SetUp() override {
    DialogsQtTest::SetUp();
    saved_cwd_ = fs::current_path();
    char dir_template[] = "/tmp/select_directory_test.XXXXXX";
    root_ = fs::canonical(mkdtemp(dir_template));
    fs::create_directories(root_ / "game" / "data");
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
    DialogsQtTest::TearDown();
  }
  static QLineEdit& PathBox(QWidget* chooser) { return *chooser->findChild<QLineEdit*>(); }
  // Types `text` into the chooser's path box and presses OK; `confirm` answers the
  // "create it?" question if it comes (nullopt: it must not come).
  static void TypeAndAccept(QWidget* chooser, const std::string& text,
                            std::optional<plat::ModalResult> confirm, int* questions) {
    PathBox(chooser).setText(QString::fromStdString(text));
    if (confirm) {
      OnNextModal(
          [=](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text().toStdString(), msg::kDirectoryMissingCreate);
            EXPECT_EQ(box->windowTitle().toStdString(), "確認");
            ++*questions;
            ButtonWithText(*box, *confirm == plat::ModalResult::Yes ? "はい(&Y)" : "いいえ(&N)")
                ->click();
          },
          chooser);
    }
    ButtonWithText(*chooser, "OK")->click();
  }

  // The folder list as it shows: each entry's text and depth (0 for the root), in order.
  using Entries = std::vector<std::pair<std::string, int>>;
  static Entries ShownEntries(QTreeView& tree) {
    Entries entries;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
      const QAbstractItemModel& model = *tree.model();
      for (int row = 0; row < model.rowCount(parent); ++row) {
        if (tree.isRowHidden(row, parent)) continue;
        const QModelIndex index = model.index(row, 0, parent);
        entries.emplace_back(index.data().toString().toStdString(), depth);
        if (tree.isExpanded(index)) walk(index, depth + 1);
      }
    };
    walk(tree.rootIndex(), 0);
    return entries;
  }
  // The entries expected for `folder`: the folders of its path from the root down, then its
  // subfolders `children`, one level deeper.
  static Entries EntriesFor(const fs::path& folder, const std::vector<std::string>& children) {
    Entries entries{{"/", 0}};
    for (const fs::path& part : folder.relative_path()) {
      entries.emplace_back(part.string(), static_cast<int>(entries.size()));
    }
    const int depth = static_cast<int>(entries.size());
    for (const std::string& child : children) entries.emplace_back(child, depth);
    return entries;
  }
  // Waits up to 5 seconds for the list to show `expected` (a list may fill in the background).
  static void ExpectEntries(QTreeView& tree, const Entries& expected) {
    for (int i = 0; i < 500 && ShownEntries(tree) != expected; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(ShownEntries(tree), expected);
  }
  // The entry showing the folder `depth` steps below the root, on the way to the current folder.
  static QModelIndex EntryAtDepth(QTreeView& tree, int depth) {
    QModelIndex index = tree.model()->index(0, 0, tree.rootIndex());
    for (int d = 0; d < depth; ++d) {
      for (int row = 0; row < tree.model()->rowCount(index); ++row) {
        const QModelIndex child = tree.model()->index(row, 0, index);
        if (!tree.isRowHidden(row, index) && tree.isExpanded(child)) {
          index = child;
          break;
        }
      }
    }
    return index;
  }

  static constexpr unsigned kAllOptions =
      plat::sdAllowCreate | plat::sdPerformCreate | plat::sdPrompt;
  fs::path saved_cwd_, root_;
};

TEST_F(SelectDirectoryTest, OpensOnTheWorkingDirectoryWithTitleLabelsAndButtons) {
  OnNextModal([&](QWidget* chooser) {
    EXPECT_EQ(chooser->windowTitle().toStdString(), "ディレクトリの選択");
    EXPECT_EQ(PathBox(chooser).text().toStdString(), root_.string());
    EXPECT_EQ(chooser->frameGeometry().center(), ScreenCentre());
    for (const char* text : {"OK", "キャンセル", "ヘルプ(&H)"}) {
      EXPECT_NE(ButtonWithText(*chooser, text), nullptr) << text;
    }
    std::vector<std::string> labels;
    for (QLabel* label : chooser->findChildren<QLabel*>()) {
      labels.push_back(label->text().toStdString());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"ディレクトリ名(&N):", "ディレクトリ(&D):"}));
    ButtonWithText(*chooser, "OK")->click();
  });
  std::string dir;
  ASSERT_TRUE(plat::SelectDirectory(dir, kAllOptions, 1000));
  EXPECT_EQ(dir, root_.string());

  // Without a help context there is no Help button; Esc cancels and leaves `dir` alone.
  OnNextModal([&](QWidget* chooser) {
    EXPECT_EQ(ButtonWithText(*chooser, "ヘルプ(&H)"), nullptr);
    PressEscape(chooser);
  });
  dir = "unchanged";
  EXPECT_FALSE(plat::SelectDirectory(dir, kAllOptions, 0));
  EXPECT_EQ(dir, "unchanged");
}

TEST_F(SelectDirectoryTest, ReturnsTheTypedTextExactly) {
  const std::string typed[] = {"game", "game/", "./game/data/..", (root_ / "game").string() + "/"};
  for (const std::string& text : typed) {
    SCOPED_TRACE(text);
    int questions = 0;
    OnNextModal([&](QWidget* chooser) { TypeAndAccept(chooser, text, std::nullopt, &questions); });
    std::string dir;
    ASSERT_TRUE(plat::SelectDirectory(dir, kAllOptions, 1000));
    EXPECT_EQ(dir, text);
    EXPECT_EQ(questions, 0);
  }
}

TEST_F(SelectDirectoryTest, MissingFolderIsCreatedOnlyAfterYes) {
  const std::string missing = (root_ / "new" / "deeper").string();
  int questions = 0;
  OnNextModal([&](QWidget* chooser) {
    // いいえ returns to the chooser, which is still open; then はい creates it with its parent.
    TypeAndAccept(chooser, missing, plat::ModalResult::No, &questions);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_FALSE(fs::exists(missing));
    TypeAndAccept(chooser, missing, plat::ModalResult::Yes, &questions);
  });
  std::string dir;
  ASSERT_TRUE(plat::SelectDirectory(dir, kAllOptions, 1000));
  EXPECT_EQ(dir, missing);
  EXPECT_EQ(questions, 2);
  EXPECT_TRUE(fs::is_directory(missing));
}

TEST_F(SelectDirectoryTest, FolderThatCannotBeMadeIsSilentButEmptyOrUnrootedPathFails) {
  // Below a file: cannot be created, and no failure is reported.
  std::ofstream(root_ / "file") << "x";
  const std::string below_file = (root_ / "file" / "sub").string();
  int questions = 0;
  OnNextModal([&](QWidget* chooser) {
    TypeAndAccept(chooser, below_file, plat::ModalResult::Yes, &questions);
  });
  std::string dir;
  ASSERT_TRUE(plat::SelectDirectory(dir, kAllOptions, 1000));
  EXPECT_EQ(dir, below_file);
  EXPECT_FALSE(fs::exists(below_file));

  for (const std::string text : {"", "nothere/sub"}) {
    SCOPED_TRACE(text);
    OnNextModal([&](QWidget* chooser) {
      TypeAndAccept(chooser, text, plat::ModalResult::Yes, &questions);
    });
    try {
      plat::SelectDirectory(dir, kAllOptions, 1000);
      ADD_FAILURE() << "no failure";
    } catch (const updater::AppError& e) {
      EXPECT_STREQ(e.what(), msg::kCannotCreateDirectory);
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the chooser stayed open";
  }
  EXPECT_FALSE(fs::exists(root_ / "nothere"));
}

TEST_F(SelectDirectoryTest, FolderListShowsThePathFromTheRootThenTheSubfolders) {
  const fs::path game = root_ / "game", data = game / "data";
  fs::create_directories(data / "maps");
  fs::create_directories(data / "Audio");
  fs::create_directories(root_ / "other");  // a sibling of an ancestor: not listed
  std::ofstream(data / "file.txt") << "x";  // files are not listed
  OnNextModal([&](QWidget* chooser) {
    QTreeView& tree = *chooser->findChild<QTreeView*>();
    ExpectEntries(tree, EntriesFor(data, {"Audio", "maps"}));
    // The current folder is the selected entry, shown open.
    const int data_depth = static_cast<int>(EntriesFor(data, {}).size()) - 1;
    EXPECT_EQ(tree.currentIndex(), EntryAtDepth(tree, data_depth));
    EXPECT_TRUE(tree.isExpanded(tree.currentIndex()));
    // Each level is indented one step more than its parent.
    int step = 0;
    for (int depth = 1; depth <= data_depth; ++depth) {
      const int indent = tree.visualRect(EntryAtDepth(tree, depth)).left() -
                         tree.visualRect(EntryAtDepth(tree, depth - 1)).left();
      if (depth == 1) step = indent;
      EXPECT_EQ(indent, step) << depth;
    }
    EXPECT_GT(step, 0);

    // Choosing an ancestor moves there: its folders, its subfolders.
    tree.setCurrentIndex(EntryAtDepth(tree, data_depth - 1));
    EXPECT_EQ(fs::current_path(), game);
    EXPECT_EQ(PathBox(chooser).text().toStdString(), game.string());
    ExpectEntries(tree, EntriesFor(game, {"data"}));
    // ... and down again into a subfolder.
    tree.setCurrentIndex(EntryAtDepth(tree, data_depth - 1)
                             .model()
                             ->index(0, 0, EntryAtDepth(tree, data_depth - 1)));
    EXPECT_EQ(fs::current_path(), data);
    ExpectEntries(tree, EntriesFor(data, {"Audio", "maps"}));
    PressEscape(chooser);
  });
  std::string dir = data.string();
  EXPECT_FALSE(plat::SelectDirectory(dir, kAllOptions, 1000));
  EXPECT_EQ(fs::current_path(), data);
}

TEST_F(SelectDirectoryTest, BrowsingMovesTheWorkingDirectoryForGood) {
  const fs::path data = root_ / "game" / "data";
  OnNextModal([&](QWidget* chooser) {
    auto* tree = chooser->findChild<QTreeView*>();
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    tree->setCurrentIndex(model->index(QString::fromStdString(data.string())));
    EXPECT_EQ(PathBox(chooser).text().toStdString(), data.string());
    PressEscape(chooser);  // even a cancelled chooser leaves the directory moved
  });
  std::string dir;
  EXPECT_FALSE(plat::SelectDirectory(dir, kAllOptions, 1000));
  EXPECT_EQ(fs::current_path(), data);

  // The next opening starts there.
  OnNextModal([&](QWidget* chooser) { ButtonWithText(*chooser, "OK")->click(); });
  ASSERT_TRUE(plat::SelectDirectory(dir, kAllOptions, 1000));
  EXPECT_EQ(dir, data.string());
}

}  // namespace
