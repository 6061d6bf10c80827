// What the next start does with an update that a crash interrupted in the install folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/app/app_fixture.h"
#include "tests/extract/common/faulty_file_ops.h"

namespace app_test {
namespace {

using faults::FaultyFileOps;
using headless::EventKind;
using headless::Find;
using headless::kNotFound;
using ::testing::ElementsAre;

// Puts the install folder into a half-updated or littered state, starts the program and checks
// what is on disk afterwards. The state has to be complete before Run, which plays a whole program
// run. Three tests leave by the exit button without updating, so the changes they see do not come
// from a new update; the last one presses the update button to see it refuse. Each test also
// compares the folder's whole listing, so a stray file fails it.
class RecoveryTest : public AppTest {
 protected:
  // Replaces both targets in `folder` by `contents` through `ops`, as the update run does.
  static void Update(const std::filesystem::path& folder, const std::vector<Bytes>& contents,
                     plat::FileOps& ops) {
    // Owns the staged files; `files` holds plain pointers to them, so this list has to live until
    // the commit is done.
    std::vector<std::unique_ptr<plat::StagedFile>> staged;
    std::vector<plat::StagedFile*> files;
    const char* names[] = {"zk_data2.zvk", "zk_ogg2.zvk"};
    for (std::size_t i = 0; i < 2; ++i) {
      staged.push_back(std::make_unique<plat::StagedFile>((folder / names[i]).string(), ops));
      staged.back()->Write(contents[i].data(), contents[i].size());
      files.push_back(staged.back().get());
    }
    // Reached once both contents are written, so a failure while writing leaves the commit undone.
    plat::CommitStagedFiles(files);
  }
};

TEST_F(RecoveryTest, StartFinishesAnUpdateKilledBetweenItsTwoReplacements) {
  // The first file shrinks and the second grows, so a tail left over from old contents would show
  // in the comparison.
  const std::vector<Bytes> old_files = {Bytes(3000, 'a'), Bytes(2000, 'b')};
  const std::vector<Bytes> new_files = {Bytes(1000, 'A'), Bytes(4000, 'B')};
  // Where the second replacement is: the last rename of an update.
  int second_rename = 0;
  {
    for (std::size_t i = 0; i < 2; ++i) {
      WriteFile(other() / (i == 0 ? "zk_data2.zvk" : "zk_ogg2.zvk"), old_files[i]);
    }
    // A trial run in the other folder with the same old and new contents, so that its list of
    // operations matches that of the run to be crashed.
    FaultyFileOps counting(plat::NativeFileOps());
    Update(other(), new_files, counting);
    for (std::size_t i = 0; i < counting.log().size(); ++i) {
      // A later rename overwrites an earlier one, so the last one stays. The list counts from 0
      // and the crash point from 1: a last rename at index 9 gives 10.
      if (counting.log()[i] == "Rename") second_rename = static_cast<int>(i) + 1;
    }
  }
  WriteFile(game() / "zk_data2.zvk", old_files[0]);
  WriteFile(game() / "zk_ogg2.zvk", old_files[1]);
  FaultyFileOps crashing(plat::NativeFileOps(), FaultyFileOps::Mode::kCrashAt, second_rename);
  EXPECT_THROW(Update(game(), new_files, crashing), faults::SimulatedCrash);
  // Confirms the half-done state before recovery is tried: the first target new, the second still
  // old.
  ASSERT_EQ(ReadFile(game() / "zk_data2.zvk"), new_files[0]);
  ASSERT_EQ(ReadFile(game() / "zk_ogg2.zvk"), old_files[1]) << "the crash came too late";

  SetRecord(GameDirValue());
  // The update button is not pressed, so the new second file has to come from what the crashed run
  // left on disk.
  EXPECT_EQ(Run({headless::Click("Form1", "Button3")}), 0);

  EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound) << headless::DescribeLog();
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), new_files[0]);
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), new_files[1]);
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk", "zk_data2.zvk", "zk_ogg2.zvk"));
}

TEST_F(RecoveryTest, StartRemovesOnlyOurOwnLeftovers) {
  WriteFile(game() / "zk_data2.zvk", Bytes{'o', 'l', 'd'});
  // Our names are a leading dot, the target's name, 16 lowercase hexadecimal digits, and .tmp or
  // .bak.
  const char* ours[] = {".zk_data2.zvk.0123456789abcdef.tmp", ".zk_ogg2.zvk.fedcba9876543210.tmp",
                        ".zk_data2.zvk.00000000000000ff.bak"};
  // These break that pattern: no digits, no leading dot, capital digits, or a name that is not one
  // of our targets.
  const char* not_ours[] = {".zk_data2.zvk.tmp", "zk_data2.zvk.bak",
                            ".zk_data2.zvk.0123456789ABCDEF.tmp", ".other.0123456789abcdef.tmp"};
  for (const char* name : ours) WriteFile(game() / name, Bytes(100, 'x'));
  for (const char* name : not_ours) WriteFile(game() / name, Bytes(100, 'y'));
  SetRecord(GameDirValue());

  EXPECT_EQ(Run({headless::Click("Form1", "Button3")}), 0);

  EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound) << headless::DescribeLog();
  EXPECT_THAT(Entries(game()),
              ElementsAre(".other.0123456789abcdef.tmp", ".zk_data2.zvk.0123456789ABCDEF.tmp",
                          ".zk_data2.zvk.tmp", "zk_data.zvk", "zk_data2.zvk", "zk_data2.zvk.bak"));
  // The target was there, so the backup is dropped and not put back over it.
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), (Bytes{'o', 'l', 'd'}));
}

TEST_F(RecoveryTest, ABackupWhoseTargetIsMissingGoesBackInItsPlace) {
  // What an interrupted run of an earlier version could leave: the old file renamed aside.
  WriteFile(game() / ".zk_ogg2.zvk.1111111111111111.bak", Bytes{'o', 'g', 'g'});
  SetRecord(GameDirValue());
  EXPECT_EQ(Run({headless::Click("Form1", "Button3")}), 0);
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), (Bytes{'o', 'g', 'g'}));
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk", "zk_ogg2.zvk"));
}

// A start never stops at what it cannot recover: the window comes up as usual, and the update
// button is what says why no update can run, before anything is staged.
TEST_F(RecoveryTest, ARecordThatIsNotOursStopsEveryUpdateAndIsKept) {
  WriteFile(game() / "zk_data2.zvk", Bytes{'o', 'l', 'd'});
  const Bytes foreign = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's', '\n'};
  WriteFile(game() / ".zk_data2.zvk.commit", foreign);
  SetRecord(GameDirValue());
  // With usable payloads in place, the refusal expected below points to the foreign record.
  InstallGoodPayloads();

  EXPECT_EQ(Run({headless::Click("Form1", "Button1"), headless::CloseBox("Form1")}), 0);

  // The message names the target, not the record that blocks it.
  const std::string message = "ファイル " + GameDirValue() + "zk_data2.zvk を作成できません.";
  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, message);  // the update refused, not the start
  EXPECT_TRUE(
      Before(Find(EventKind::FormVisible, "Form1"), Find(EventKind::Click, "Form1.Button1")));
  EXPECT_TRUE(Before(Find(EventKind::Click, "Form1.Button1"), Find(EventKind::ErrorShown)))
      << headless::DescribeLog();
  // The refusal comes before the payloads are even looked up.
  EXPECT_EQ(Find(EventKind::ResourceLookup), kNotFound);
  EXPECT_EQ(Find(EventKind::MessageBox), kNotFound);
  EXPECT_EQ(ReadFile(game() / ".zk_data2.zvk.commit"), foreign);
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), (Bytes{'o', 'l', 'd'}));
  EXPECT_THAT(Entries(game()), ElementsAre(".zk_data2.zvk.commit", "zk_data.zvk", "zk_data2.zvk"));
}

}  // namespace
}  // namespace app_test
