// Start-up scenarios: the single-instance guard, the folder check with the install folder
// dialog, centring, and failures of the install folder record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/messages.h"
#include "install/unit3.h"
#include "mainflow/unit1.h"
#include "platform/entry.h"
#include "tests/app/app_fixture.h"

namespace app_test {
namespace {

using headless::Action;
using headless::EventKind;
using headless::Find;
using headless::kNotFound;

// Plays whole program starts against different settings, screen sizes and lock states, then reads
// the event log for what happened and in which order. Without a readable record the folder dialog
// comes first, and the main window follows once a folder holding the marker file has been
// recorded. With the game folder on record the dialog is skipped. Settings, lock and screen size
// have to be set before the run, as the start acts on them before the first script action. The
// lock taken at the start is released at the end, so that a later start can take it.
class StartupTest : public AppTest {};

// A fresh system: no record. The dialog must come up before the main window is visible, and
// the main window appears only when the dialog recorded a folder.
struct FreshCase {
  const char* name;
  // A function and not a ready list, because the folder paths are known once the test is set up,
  // after the cases have been built.
  std::function<std::vector<Action>(StartupTest&)> script;
  // The recorded value expected afterwards (relative to the test folders), nullopt for none.
  std::function<std::optional<std::string>(StartupTest&)> expected_record;
};

// The scripts need the fixture's folders and the test needs the case, hence the two bases.
class FreshSystemTest : public StartupTest, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshSystemTest, DialogDecidesWhetherTheMainWindowShows) {
  const FreshCase& c = GetParam();
  EXPECT_EQ(Run(c.script(*this)), 0);

  const std::optional<std::string> expected = c.expected_record(*this);
  EXPECT_EQ(Record(), expected);
  const std::size_t dialog_visible = Find(EventKind::FormVisible, "Form3");
  const std::size_t main_visible = Find(EventKind::FormVisible, "Form1");
  ASSERT_NE(dialog_visible, kNotFound) << headless::DescribeLog();
  // A recorded folder and a visible main window go together: a case expects both or neither.
  if (expected) {
    // Before is false when either event is missing, so this also proves that the dialog was hidden
    // and the main window shown.
    EXPECT_TRUE(Before(Find(EventKind::FormHidden, "Form3"), main_visible))
        << headless::DescribeLog();
  } else {
    EXPECT_EQ(main_visible, kNotFound) << headless::DescribeLog();
    // The record must be missing because nothing was written, not because a write was undone
    // later.
    EXPECT_EQ(Find(EventKind::SettingsWrite), kNotFound);
  }
  // Nothing is installed by merely choosing a folder.
  EXPECT_THAT(Entries(game()), ::testing::ElementsAre("zk_data.zvk"));
  // A folder without the marker is turned down without an error being shown.
  EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound) << headless::DescribeLog();
  // The lock is given back even when the main window did not appear.
  EXPECT_FALSE(headless::LockHeldHere("QXR_SETUP"));
}

std::optional<std::string> None(StartupTest&) { return std::nullopt; }
// The value expected after choosing the game folder: the path with the separator that the program
// adds.
std::optional<std::string> GameWithSeparator(StartupTest& t) { return t.GameDirValue(); }

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FreshSystemTest,
    ::testing::Values(
        FreshCase{"GameFolderChosen",
                  [](StartupTest& t) {
                    // The button opens the chooser and the next action answers it, so the two
                    // belong together in this order.
                    return std::vector<Action>{headless::Click("Form3", "Button2"),
                                               headless::TypeDirectory(t.game().string())};
                  },
                  GameWithSeparator},
        FreshCase{"GameFolderPickedFromTheTree",
                  [](StartupTest& t) {
                    return std::vector<Action>{headless::Click("Form3", "Button2"),
                                               headless::PickDirectory(t.game().string())};
                  },
                  GameWithSeparator},
        FreshCase{
            "TypedPathEndingInSeparatorGetsASecondOne",
            [](StartupTest& t) {
              // The separator is added without a look at how the path ends: a typed "/x/game/" is
              // recorded as "/x/game//", and the marker is still found there.
              return std::vector<Action>{headless::Click("Form3", "Button2"),
                                         headless::TypeDirectory(t.game().string() + "/")};
            },
            [](StartupTest& t) -> std::optional<std::string> { return t.GameDirValue() + "/"; }},
        FreshCase{"WrongFolderFirstThenGameFolder",
                  [](StartupTest& t) {
                    // A refused folder ends the chooser but keeps the dialog, so the button has to
                    // be clicked again before the second answer.
                    return std::vector<Action>{headless::Click("Form3", "Button2"),
                                               headless::TypeDirectory(t.other().string()),
                                               headless::Click("Form3", "Button2"),
                                               headless::TypeDirectory(t.game().string())};
                  },
                  GameWithSeparator},
        FreshCase{"ChooserCancelledThenExitButton",
                  [](StartupTest&) {
                    // Cancelling the chooser leads back to the dialog, which still needs its own
                    // exit button to end the run.
                    return std::vector<Action>{headless::Click("Form3", "Button2"),
                                               headless::CancelDirectory(),
                                               headless::Click("Form3", "Button3")};
                  },
                  None},
        FreshCase{"FolderWithoutMarkerThenExitButton",
                  [](StartupTest& t) {
                    return std::vector<Action>{headless::Click("Form3", "Button2"),
                                               headless::TypeDirectory(t.other().string()),
                                               headless::Click("Form3", "Button3")};
                  },
                  None},
        FreshCase{"ParentOfTheGameFolderThenCloseBox",
                  [](StartupTest& t) {
                    // The marker is looked for in the chosen folder itself, not in folders below
                    // it, so the parent is refused.
                    return std::vector<Action>{
                        headless::Click("Form3", "Button2"),
                        headless::TypeDirectory(t.game().parent_path().string()),
                        headless::CloseBox("Form3")};
                  },
                  None},
        FreshCase{"NewFolderCreatedCannotHoldTheMarker",
                  [](StartupTest& t) {
                    return std::vector<Action>{
                        headless::Click("Form3", "Button2"),
                        headless::TypeDirectory((t.other() / "new" / "deeper").string()),
                        headless::Call([&t] {
                          // Checked while the script is still running: both levels were created,
                          // but a new folder is empty and has no marker, so the dialog stays.
                          EXPECT_TRUE(std::filesystem::is_directory(t.other() / "new" / "deeper"));
                          EXPECT_TRUE(install::Form3->Visible());
                        }),
                        headless::Click("Form3", "Button3")};
                  },
                  None},
        FreshCase{"DialogOnlyAndScriptEnds", [](StartupTest&) { return std::vector<Action>{}; },
                  None}),
    [](const ::testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.name); });

TEST_F(StartupTest, MainWindowIsInertWhileTheDialogIsUp) {
  // A click on the main window's buttons during the dialog goes nowhere.
  EXPECT_EQ(Run({headless::Click("Form1", "Button1"), headless::Click("Form3", "Button3")}), 0);
  // Logged as ignored, so the script did reach the button: the main window exists by now but does
  // not react.
  EXPECT_NE(Find(EventKind::ClickIgnored, "Form1.Button1"), kNotFound) << headless::DescribeLog();
  EXPECT_EQ(Find(EventKind::Click, "Form1.Button1"), kNotFound);
  EXPECT_EQ(Find(EventKind::ResourceLookup), kNotFound);
}

TEST_F(StartupTest, RecordPresentShowsTheCentredWindowWithoutDialog) {
  SetRecord(GameDirValue());
  // 537 - 538 = -1 and 90 - 291 = -201: division toward zero gives 0 and -100 (flooring would
  // give -1 and -101).
  headless::SetScreenSize(537, 90);
  // Start values that differ from the expected 0 and -100, so a script that did not run cannot
  // pass.
  int left = 1, top = 1;
  EXPECT_EQ(Run({headless::Call([&] {
                   left = updater::Form1->Left();
                   top = updater::Form1->Top();
                   EXPECT_EQ(updater::GameDir, GameDirValue());
                 }),
                 headless::Click("Form1", "Button3")}),
            0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, -100);
  EXPECT_EQ(Find(EventKind::FormShowing, "Form3"), kNotFound);
  EXPECT_NE(Find(EventKind::FormVisible, "Form1"), kNotFound);
}

TEST_F(StartupTest, DialogIsCentredByItsOuterSize) {
  // The dialog's outer size is its client 418 x 122 plus the dialog frame.
  const int outer_w = 418 + headless::kDialogFrame.width;
  const int outer_h = 122 + headless::kDialogFrame.height;
  // Screen height outer_h - 61: a difference of -61 gives -30 toward zero (-31 flooring).
  headless::SetScreenSize(outer_w + 100, outer_h - 61);
  EXPECT_EQ(Run({headless::Click("Form3", "Button3")}), 0);
  const std::size_t shown = Find(EventKind::FormVisible, "Form3");
  ASSERT_NE(shown, kNotFound);
  // Find gives an index into the event list, which is usable once it is known not to be kNotFound.
  const headless::Event& e = headless::Events()[shown];
  EXPECT_EQ(e.width, outer_w);
  EXPECT_EQ(e.height, outer_h);
  // The screen is exactly 100 wider than the dialog, so left is 100 / 2 = 50.
  EXPECT_EQ(e.left, 50);
  EXPECT_EQ(e.top, -30);
}

TEST_F(StartupTest, ExitButtonTouchesNothing) {
  SetRecord(GameDirValue());
  // With payloads embedded there is something to install, so the unchanged folder shows that no
  // update was started.
  InstallGoodPayloads();
  EXPECT_EQ(Run({headless::Click("Form1", "Button3")}), 0);
  EXPECT_THAT(Entries(game()), ::testing::ElementsAre("zk_data.zvk"));
  EXPECT_EQ(Record(), GameDirValue());
  EXPECT_EQ(Find(EventKind::SettingsWrite), kNotFound);
  EXPECT_EQ(Find(EventKind::ResourceLookup), kNotFound);
  EXPECT_EQ(Find(EventKind::MessageBox), kNotFound);
  EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound);
  // The lock is held until the main window has closed, so a second copy cannot start while this
  // one is still open.
  EXPECT_TRUE(Before(Find(EventKind::FormClose, "Form1"), Find(EventKind::LockReleased)));
}

TEST_F(StartupTest, SecondCopyIsRefusedSilently) {
  headless::HoldLockElsewhere("QXR_SETUP");
  SetRecord(GameDirValue());
  // Calls the entry point directly and without a script, as no window should come up for one to
  // act on.
  EXPECT_EQ(updater::UpdaterMain(), 1);
  EXPECT_NE(Find(EventKind::LockRefused, "QXR_SETUP"), kNotFound);
  // None of these may occur, SettingsRead included: the guard comes before forms are created and
  // before the record is read.
  for (EventKind kind : {EventKind::Initialized, EventKind::FormCreated, EventKind::FormVisible,
                         EventKind::MessageBox, EventKind::ErrorShown, EventKind::SettingsRead}) {
    EXPECT_EQ(Find(kind), kNotFound) << headless::DescribeLog();
  }
}

TEST_F(StartupTest, CopyStartedWhileOneRunsIsRefusedAndTheFirstRunsOn) {
  SetRecord(GameDirValue());
  int second_exit = -1;
  // The second start is made from inside the first one's run, while the first holds the lock. The
  // next action then checks that the refused start left the first window up.
  EXPECT_EQ(Run({headless::Call([&] { second_exit = updater::UpdaterMain(); }),
                 headless::Call([] { EXPECT_TRUE(updater::Form1->Visible()); }),
                 headless::Click("Form1", "Button3")}),
            0);
  EXPECT_EQ(second_exit, 1);
  // Once the first copy has ended, the next one starts normally.
  headless::SetScript({headless::Click("Form1", "Button3")});
  // Would return 1 if the first copy had kept the lock.
  EXPECT_EQ(updater::UpdaterMain(), 0);
}

TEST_F(StartupTest, UnreadableRecordIsShownAndTheDialogFollows) {
  // A value of another type than a string makes the first read fail; choosing the folder
  // replaces it with a string, which the second read then takes.
  headless::SetSetting("Software\\QUILBO", "Q7_FENRO", "GameDir", std::string("\x01\0\0\0", 4),
                       headless::ValueType::DWord);
  EXPECT_EQ(Run({headless::Click("Form3", "Button2"), headless::TypeDirectory(game().string()),
                 headless::Call([&] { EXPECT_EQ(updater::GameDir, GameDirValue()); }),
                 headless::Click("Form1", "Button3")}),
            0);
  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, "'GameDir' のデータ型が不正です.");
  EXPECT_EQ(errors[0].title, "updater");
  EXPECT_EQ(errors[0].icon, "stop");
  // The failed read is reported first and then handled like a missing record, so the dialog
  // follows.
  EXPECT_TRUE(Before(Find(EventKind::ErrorShown), Find(EventKind::FormVisible, "Form3")));
  EXPECT_EQ(Record(), GameDirValue());
}

TEST_F(StartupTest, FailedRecordWriteKeepsTheDialogOpen) {
  // Makes the write after choosing the folder fail. The script then leaves by the exit button
  // without a second try, so the record stays empty.
  headless::FailNextSettingsWrite(msg::Format(msg::kValueSetFailed, "GameDir"));
  EXPECT_EQ(Run({headless::Click("Form3", "Button2"), headless::TypeDirectory(game().string()),
                 headless::Call([] { EXPECT_TRUE(install::Form3->Visible()); }),
                 headless::Click("Form3", "Button3")}),
            0);
  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  // Spelled out here while the failure is built from the message constant, so a change in the
  // wording or the formatting is noticed.
  EXPECT_EQ(errors[0].text, "'GameDir' の設定に失敗しました.");
  EXPECT_EQ(Record(), std::nullopt);
  // Choosing the right folder is not enough: without a successful write the main window stays
  // away.
  EXPECT_EQ(Find(EventKind::FormVisible, "Form1"), kNotFound);
}

}  // namespace
}  // namespace app_test
