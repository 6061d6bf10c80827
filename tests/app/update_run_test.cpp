// The update run: both payloads into the install folder, all or nothing, then the completion
// message and the end of the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/messages.h"
#include "mainflow/unit1.h"
#include "payload/decoder.h"
#include "payload/payload_digest.h"
#include "payload/streams.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "tests/app/app_fixture.h"

namespace app_test {
namespace {

using headless::EventKind;
using headless::Find;
using headless::kNotFound;
using ::testing::ElementsAre;
using ::testing::Pair;

class UpdateRunTest : public AppTest {};

TEST_F(UpdateRunTest, WritesBothFilesThenReportsAndEnds) {
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  // An older, longer copy of the first file is replaced entirely.
  WriteFile(game() / "zk_data2.zvk", Bytes(5000, 0xEE));

  EXPECT_EQ(Run({headless::Click("Form1", "Button1")}), 0);

  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), dat2_content_);
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), ogg2_content_);
  EXPECT_EQ(ReadFile(game() / "zk_data.zvk"), (Bytes{'Z', 'K'}));
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk", "zk_data2.zvk", "zk_ogg2.zvk"));

  // Buttons greyed, then one pass of the message pump with them greyed, then the work.
  const auto pumps = headless::EventsOf(EventKind::ProcessMessages);
  ASSERT_EQ(pumps.size(), 1u) << headless::DescribeLog();
  EXPECT_THAT(pumps[0].states, ElementsAre(Pair("Form1.Image1", true), Pair("Form1.Button1", false),
                                           Pair("Form1.Button3", false), Pair("Form3.Label1", true),
                                           Pair("Form3.Label2", true), Pair("Form3.Button2", true),
                                           Pair("Form3.Button3", true)));
  const std::size_t pump = Find(EventKind::ProcessMessages);
  const std::size_t dat2 = Find(EventKind::ResourceLookup, "DAT2");
  const std::size_t ogg2 = Find(EventKind::ResourceLookup, "OGG2");
  const std::size_t done = Find(EventKind::MessageBox);
  EXPECT_TRUE(Before(Find(EventKind::EnabledChanged, "Form1.Button1"), pump));
  EXPECT_TRUE(Before(Find(EventKind::EnabledChanged, "Form1.Button3"), pump));
  EXPECT_TRUE(Before(pump, dat2));
  EXPECT_TRUE(Before(dat2, ogg2));
  EXPECT_TRUE(Before(ogg2, done));
  EXPECT_TRUE(Before(done, Find(EventKind::FormClose, "Form1")));

  const auto boxes = headless::EventsOf(EventKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "アップデート完了しました");
  EXPECT_EQ(boxes[0].title, "情報");
  EXPECT_EQ(boxes[0].icon, "information");
  EXPECT_EQ(boxes[0].buttons, plat::mbOK);
  EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound) << headless::DescribeLog();
  // The program ended through the completion path, not through a script that ran out.
  EXPECT_EQ(Find(EventKind::ScriptEnded), kNotFound);
}

// While the payloads are decoded and committed the window is handled but cannot be closed: the
// close box and the (disabled) exit button arriving mid-run change nothing, the run completes,
// and the progress it showed ends at every decoded byte.
TEST_F(UpdateRunTest, WhileRunningNothingClosesTheWindow) {
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  bool busy_seen = false;
  headless::SetBusyScript(
      {headless::CloseBox("Form1"), headless::Click("Form1", "Button3"), headless::Call([&] {
         busy_seen = plat::Application::Get().Busy();
         EXPECT_TRUE(updater::Form1->Visible());
       })});

  EXPECT_EQ(Run({headless::Click("Form1", "Button1")}), 0);

  EXPECT_TRUE(busy_seen);
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), dat2_content_);
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), ogg2_content_);
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk", "zk_data2.zvk", "zk_ogg2.zvk"));

  const std::size_t started = Find(EventKind::BusyStarted);
  const std::size_t ignored = Find(EventKind::ClickIgnored, "Form1");
  const std::size_t ended = Find(EventKind::BusyEnded);
  const std::size_t done = Find(EventKind::MessageBox);
  ASSERT_NE(started, kNotFound) << headless::DescribeLog();
  EXPECT_EQ(headless::Events()[started].text, "アップデート中です");
  EXPECT_TRUE(Before(started, ignored)) << headless::DescribeLog();
  EXPECT_EQ(headless::Events()[ignored].text, "close box: busy");
  EXPECT_TRUE(Before(Find(EventKind::ClickIgnored, "Form1.Button3"), ended));
  EXPECT_EQ(Find(EventKind::Click, "Form1.Button3"), kNotFound);
  EXPECT_TRUE(Before(ended, done));
  EXPECT_TRUE(Before(done, Find(EventKind::FormClose, "Form1")));
  const std::string all = std::to_string(dat2_content_.size() + ogg2_content_.size());
  EXPECT_EQ(headless::Events()[ended].text, all + "/" + all);
  EXPECT_EQ(Find(EventKind::ProgressFailed), kNotFound);
}

TEST_F(UpdateRunTest, EmptyPayloadGivesEmptyFile) {
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  headless::SetResource("OGG2", LiteralPayload({}));
  headless::SetResource("DIGESTS", DigestRecordOfResources());
  WriteFile(game() / "zk_ogg2.zvk", Bytes(10, 1));
  EXPECT_EQ(Run({headless::Click("Form1", "Button1")}), 0);
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), dat2_content_);
  EXPECT_TRUE(std::filesystem::exists(game() / "zk_ogg2.zvk"));
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), Bytes{});
}

// A run that fails leaves both targets as they were, shows the failure, and leaves the window
// open with both buttons disabled: only the close box gets the user out.
struct FailureCase {
  const char* name;
  void (*break_payloads)();
  const char* shown_text;
};

// 3 MiB of literals, after which the body ends short of the decoded length.
Bytes LateCorruptPayload() {
  Bytes payload = LiteralPayload(Bytes(3 * 1024 * 1024, 0x42));
  payload[8] += 100;  // the decoded length, little-endian: 100 bytes more than the body holds
  return payload;
}

// A first item that copies from before the first decoded byte.
Bytes CorruptAtOncePayload() {
  Bytes payload = LiteralPayload(Bytes(8, 0x42));
  payload[16] = 0x80;  // the first flag byte: a coded item first...
  payload[17] = 0x05;  // ...a near copy of distance 2 with nothing decoded yet
  return payload;
}

// The good payloads' record, then DAT2 replaced by `dat2`.
void RecordThenDat2(const Bytes& dat2) {
  headless::SetResource("DIGESTS", DigestRecordOfResources());
  headless::SetResource("DAT2", dat2);
}

// The good payloads' DAT2 content (InstallGoodPayloads).
Bytes GoodDat2() {
  Bytes data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return data;
}

class FailingRunTest : public UpdateRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingRunTest, LeavesTargetsAsTheyWereAndTheWindowStopped) {
  const FailureCase& c = GetParam();
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  c.break_payloads();
  const Bytes old_data2(3000, 0xAB);
  WriteFile(game() / "zk_data2.zvk", old_data2);

  bool checked = false;
  EXPECT_EQ(Run({headless::Click("Form1", "Button1"), headless::Call([&] {
                   checked = true;
                   EXPECT_TRUE(updater::Form1->Visible());
                   EXPECT_FALSE(updater::Form1->FindButton("Button1").Enabled());
                   EXPECT_FALSE(updater::Form1->FindButton("Button3").Enabled());
                 }),
                 headless::Click("Form1", "Button1"), headless::Click("Form1", "Button3"),
                 headless::CloseBox("Form1")}),
            0);
  EXPECT_TRUE(checked);

  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, c.shown_text);
  EXPECT_EQ(errors[0].title, "updater");
  EXPECT_EQ(Find(EventKind::MessageBox), kNotFound);
  // The run's progress was shown as failed before the failure itself.
  EXPECT_TRUE(Before(Find(EventKind::ProgressFailed), Find(EventKind::ErrorShown)))
      << headless::DescribeLog();
  // Neither a second run nor the exit button can be started any more.
  EXPECT_NE(Find(EventKind::ClickIgnored, "Form1.Button1"), kNotFound);
  EXPECT_NE(Find(EventKind::ClickIgnored, "Form1.Button3"), kNotFound);
  EXPECT_NE(Find(EventKind::CloseBox, "Form1"), kNotFound);

  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), old_data2);
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk", "zk_data2.zvk"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingRunTest,
    ::testing::Values(FailureCase{"SecondResourceMissing", [] { headless::RemoveResource("OGG2"); },
                                  "OGG2 リソースが見つかりません."},
                      FailureCase{"FirstResourceMissing", [] { headless::RemoveResource("DAT2"); },
                                  "DAT2 リソースが見つかりません."},
                      FailureCase{"SecondPayloadShorterThanItsHeaderSays",
                                  [] {
                                    const Bytes whole = LiteralPayload(Bytes(100, 0x42));
                                    const Bytes cut(whole.begin(), whole.end() - 7);
                                    headless::SetResource("OGG2", cut);
                                  },
                                  "ストリームからの読み込みエラー."},
                      // Both payloads decode at once, and both fail: the second at once, the
                      // first only after mebibytes. The user is told of the first, as when they
                      // are extracted one after another.
                      FailureCase{"FirstCorruptLateSecondMissing",
                                  [] {
                                    headless::SetResource("DAT2", LateCorruptPayload());
                                    headless::RemoveResource("OGG2");
                                  },
                                  "DAT2 の圧縮データが壊れています."},
                      FailureCase{"FirstCorruptLateSecondCorruptAtOnce",
                                  [] {
                                    headless::SetResource("DAT2", LateCorruptPayload());
                                    headless::SetResource("OGG2", CorruptAtOncePayload());
                                  },
                                  "DAT2 の圧縮データが壊れています."},
                      FailureCase{"FirstLongSecondCorruptAtOnce",
                                  [] {
                                    headless::SetResource(
                                        "DAT2", LiteralPayload(Bytes(6 * 1024 * 1024, 0x42)));
                                    headless::SetResource("OGG2", CorruptAtOncePayload());
                                    headless::SetResource("DIGESTS", DigestRecordOfResources());
                                  },
                                  "OGG2 の圧縮データが壊れています."},
                      // Payloads that decode without fault into the wrong bytes, caught by the
                      // executable's digest record.
                      FailureCase{"LiteralChanged",
                                  [] {
                                    Bytes data = GoodDat2();
                                    data[500] ^= 0x01;
                                    RecordThenDat2(LiteralPayload(data));
                                  },
                                  "DAT2 の圧縮データが壊れています."},
                      FailureCase{"DecodedLengthChanged",
                                  [] {
                                    Bytes payload = LiteralPayload(GoodDat2());
                                    payload[8] = 0xE0;  // 992 bytes instead of 1000 (0x3E8)
                                    RecordThenDat2(payload);
                                  },
                                  "DAT2 の圧縮データが壊れています."},
                      FailureCase{"SecondPayloadChanged",
                                  [] {
                                    headless::SetResource("DIGESTS", DigestRecordOfResources());
                                    Bytes data(4097, 0x78);
                                    data[4096] = 0x79;
                                    headless::SetResource("OGG2", LiteralPayload(data));
                                  },
                                  "OGG2 の圧縮データが壊れています."},
                      // A damaged record is refused, never ignored.
                      FailureCase{"RecordMagicChanged",
                                  [] {
                                    Bytes record = DigestRecordOfResources();
                                    record[3] = '2';
                                    headless::SetResource("DIGESTS", record);
                                  },
                                  "DIGESTS の圧縮データが壊れています."},
                      FailureCase{"RecordTruncated",
                                  [] {
                                    Bytes record = DigestRecordOfResources();
                                    record.pop_back();
                                    headless::SetResource("DIGESTS", record);
                                  },
                                  "DIGESTS の圧縮データが壊れています."},
                      FailureCase{"RecordShorterThanItsHeader",
                                  [] {
                                    headless::SetResource("DIGESTS", Bytes{'Z', 'D', 'G'});
                                  },
                                  "DIGESTS の圧縮データが壊れています."},
                      // No updater without the record has been made: one without it has lost it,
                      // and nothing it would install can be checked.
                      FailureCase{"RecordMissing", [] { headless::RemoveResource("DIGESTS"); },
                                  "DIGESTS の圧縮データが壊れています."},
                      FailureCase{"RecordMissingAndLiteralChanged",
                                  [] {
                                    Bytes data = GoodDat2();
                                    data[500] ^= 0x01;
                                    headless::SetResource("DAT2", LiteralPayload(data));
                                    headless::RemoveResource("DIGESTS");
                                  },
                                  "DIGESTS の圧縮データが壊れています."},
                      FailureCase{"RecordNamesAPayloadNotThere",
                                  [] {
                                    Bytes record = DigestRecordOfResources();
                                    record[8 + 3] = '3';  // the first entry's DAT2 -> DAT3
                                    headless::SetResource("DIGESTS", record);
                                  },
                                  "DIGESTS の圧縮データが壊れています."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A record that matches the payloads lets the update through (an executable without one is
// refused: FailingRunTest.RecordMissing).
TEST_F(UpdateRunTest, MatchingDigestRecordUpdates) {
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  headless::SetResource("DIGESTS", DigestRecordOfResources());
  EXPECT_EQ(Run({headless::Click("Form1", "Button1")}), 0);
  EXPECT_NE(Find(EventKind::ResourceLookup, "DIGESTS"), kNotFound) << headless::DescribeLog();
  EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound) << headless::DescribeLog();
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), dat2_content_);
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), ogg2_content_);
}

TEST_F(UpdateRunTest, FolderGoneSinceStartFailsWithThePathInTheMessage) {
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  EXPECT_EQ(Run({headless::Call([&] { std::filesystem::remove_all(game()); }),
                 headless::Click("Form1", "Button1"), headless::CloseBox("Form1")}),
            0);
  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, "ファイル " + GameDirValue() + "zk_data2.zvk を作成できません.");
  EXPECT_EQ(Find(EventKind::MessageBox), kNotFound);
  EXPECT_FALSE(std::filesystem::exists(game()));
}

// Another run holds the folder for longer than an update waits: the user is told that, not that
// a file cannot be made; nothing is replaced, and the banner loses what the run drew on it.
TEST_F(UpdateRunTest, FolderHeldByAnotherRunNamesThatCause) {
  SetRecord(GameDirValue());
  InstallGoodPayloads();
  const Bytes old_data2(300, 0xAB);
  WriteFile(game() / "zk_data2.zvk", old_data2);
  plat::FileOps::Handle other_run = plat::FileOps::kNoFile;
  ASSERT_TRUE(plat::NativeFileOps().LockFolder(GameDirValue(), 0, &other_run).ok());
  plat::SetFolderLockPatience(std::chrono::milliseconds(300));
  std::string caption = "not read";
  plat::Rgb band{};
  EXPECT_EQ(Run({headless::Click("Form1", "Button1"), headless::Call([&] {
                   plat::Image& image = updater::Form1->FindImage("Image1");
                   caption = image.Caption();
                   band = image.GetCanvas().Pixel(256, 179);
                 }),
                 headless::CloseBox("Form1")}),
            0);
  plat::NativeFileOps().UnlockFolder(other_run);
  plat::SetFolderLockPatience(std::chrono::minutes(10));

  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, std::string(msg::kOtherUpdateRunning) + ".");
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), old_data2);
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk", "zk_data2.zvk"));
  EXPECT_EQ(caption, "");
  EXPECT_EQ(band, (plat::Rgb{0, 0, static_cast<std::uint8_t>((193 - 179) * 255 / 193)}));
}

TEST_F(UpdateRunTest, RecordWithoutItsFinalSeparatorUpdatesThatFolder) {
  const std::string without = game().string();
  SetRecord(without);
  InstallGoodPayloads();
  EXPECT_EQ(Run({headless::Click("Form1", "Button1")}), 0);
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), dat2_content_);
  EXPECT_EQ(ReadFile(game() / "zk_ogg2.zvk"), ogg2_content_);
  // Nothing beside the folder, under names run together with the folder's.
  EXPECT_THAT(Entries(root()), ElementsAre("other", "ゲーム"));
  EXPECT_EQ(Record(), without);  // the record is read, not rewritten
  const auto boxes = headless::EventsOf(EventKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << headless::DescribeLog();
  EXPECT_EQ(boxes[0].text, "アップデート完了しました");
}

// A record naming a folder that no longer holds the game is no install folder: the dialog asks
// for one, and leaving it ends the program without writing anywhere.
TEST_F(UpdateRunTest, StaleRecordAsksForTheFolderAgain) {
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"folder gone", (other() / "gone").string() + "/"},
      {"folder without the game", other().string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless::Reset();
    SetRecord(c.record);
    InstallGoodPayloads();
    EXPECT_EQ(Run({headless::Click("Form3", "Button3")}), 0);
    EXPECT_NE(Find(EventKind::FormShowing, "Form3"), kNotFound) << headless::DescribeLog();
    EXPECT_EQ(Find(EventKind::FormVisible, "Form1"), kNotFound);
    EXPECT_EQ(Find(EventKind::ErrorShown), kNotFound);
    EXPECT_EQ(Find(EventKind::ResourceLookup), kNotFound);
    EXPECT_EQ(Record(), c.record);
    EXPECT_THAT(Entries(other()), ElementsAre());
  }
}

TEST_F(UpdateRunTest, StaleRecordThenTheGameFolderChosenUpdatesIt) {
  SetRecord(other().string() + "/");
  InstallGoodPayloads();
  EXPECT_EQ(Run({headless::Click("Form3", "Button2"), headless::PickDirectory(game().string()),
                 headless::Click("Form1", "Button1")}),
            0);
  EXPECT_EQ(Record(), GameDirValue());
  EXPECT_EQ(ReadFile(game() / "zk_data2.zvk"), dat2_content_);
  EXPECT_THAT(Entries(other()), ElementsAre());
}

TEST_F(UpdateRunTest, RunWithoutInstallFolderIsRefusedAndExitStillWorks) {
  // The second read of the record fails after the dialog recorded a folder: the window comes up
  // with no folder known. Bare file names would land in the working directory: make that an
  // empty folder of the test.
  InstallGoodPayloads();
  std::filesystem::current_path(other());  // the fixture puts it back
  EXPECT_EQ(Run({headless::Call([] { headless::FailNextSettingsRead("読めません"); }),
                 headless::Click("Form3", "Button2"), headless::TypeDirectory(game().string()),
                 headless::Call([] { EXPECT_EQ(updater::GameDir, ""); }),
                 headless::Click("Form1", "Button1"), headless::Click("Form1", "Button3")}),
            0);
  const auto errors = headless::EventsOf(EventKind::ErrorShown);
  ASSERT_EQ(errors.size(), 2u) << headless::DescribeLog();
  EXPECT_EQ(errors[0].text, "読めません.");
  EXPECT_EQ(errors[1].text, "インストール先が指定されていないため、アップデートできません.");
  EXPECT_EQ(Find(EventKind::EnabledChanged), kNotFound);
  EXPECT_EQ(Find(EventKind::ProcessMessages), kNotFound);
  EXPECT_EQ(Find(EventKind::ResourceLookup), kNotFound);
  EXPECT_NE(Find(EventKind::Click, "Form1.Button3"), kNotFound);
  EXPECT_THAT(Entries(game()), ElementsAre("zk_data.zvk"));
  EXPECT_THAT(Entries(other()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace app_test
