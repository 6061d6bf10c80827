// The install folder dialog against the directory chooser's harder answers: relative paths,
// declined or impossible creation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/unit3.h"
#include "tests/app/app_fixture.h"

namespace app_test {
namespace {

using headless::EventKind;
using headless::Find;
using headless::kNotFound;

class InstallDialogTest : public AppTest {};

TEST_F(InstallDialogTest, TypedRelativePathIsCheckedAndRecordedAsTyped) {
  // Browsing to the parent (no marker there) moves the working directory; a relative path typed
  // next is taken against it and recorded exactly as typed.
  EXPECT_EQ(Run({headless::Click("Form3", "Button2"),
                 headless::PickDirectory(game().parent_path().string()),
                 headless::Call([] { EXPECT_TRUE(install::Form3->Visible()); }),
                 headless::Click("Form3", "Button2"), headless::TypeDirectory("ゲーム"),
                 headless::Click("Form1", "Button3")}),
            0);
  EXPECT_EQ(Record(), "ゲーム/");
  EXPECT_NE(Find(EventKind::FormVisible, "Form1"), kNotFound);
}

TEST_F(InstallDialogTest, DeclinedCreationReturnsToTheChooser) {
  const auto missing = other() / "new";
  EXPECT_EQ(Run({headless::Click("Form3", "Button2"),
                 headless::TypeDirectory(missing.string(), plat::ModalResult::No),
                 headless::CancelDirectory(), headless::Click("Form3", "Button3")}),
            0);
  const auto boxes = headless::EventsOf(EventKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(boxes[0].text, "指定されたディレクトリが存在しません。作成しますか？");
  EXPECT_EQ(boxes[0].title, "確認");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_NE(Find(EventKind::DirectoryCancelled), kNotFound);
  EXPECT_EQ(Record(), std::nullopt);
}

TEST_F(InstallDialogTest, UncreatablePathIsShownAndTheDialogStays) {
  EXPECT_EQ(Run({headless::Click("Form3", "Button2"), headless::TypeDirectory(""),
                 headless::Call([] { EXPECT_TRUE(install::Form3->Visible()); }),
                 headless::Click("Form3", "Button2"), headless::TypeDirectory(game().string())}),
            0);
  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, "ディレクトリを作成できません.");
  EXPECT_EQ(Record(), GameDirValue());
}

}  // namespace
}  // namespace app_test
