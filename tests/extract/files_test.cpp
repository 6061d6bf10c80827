// Existence checks and staged replacement of single files.

#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/common/commit_record.h"
#include "test_folder.h"
#include "tests/extract/common/faulty_file_ops.h"

namespace {

namespace fs = std::filesystem;
using testing_files::Describe;
using testing_files::ReadFile;
using testing_files::TakeSnapshot;
using testing_files::TempFolder;
using testing_files::UnprivilegedScope;
using testing_files::WriteFile;

#define EXPECT_SNAPSHOT_EQ(expected, actual)                               \
  EXPECT_TRUE((expected) == (actual)) << "expected:\n"                     \
                                      << Describe(expected) << "actual:\n" \
                                      << Describe(actual)

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << path;
  return st.st_mode & 07777;
}

void StageAndCommit(const std::string& target, const std::string& bytes) {
  plat::StagedFile file(target);
  file.Write(bytes.data(), bytes.size());
  plat::StagedFile* files[] = {&file};
  plat::CommitStagedFiles(files);
}

TEST(FileExistsTest, TellsFilesFromFoldersAndMissingPaths) {
  TempFolder dir;
  WriteFile(dir.path() + "file", "x");
  fs::create_directory(dir.path() + "folder");
  fs::create_symlink(dir.path() + "file", dir.path() + "link");
  struct Case {
    const char* name;
    bool file;
    bool folder;
  } cases[] = {
      {"file", true, false},     {"folder", false, true}, {"folder/", false, true},
      {"missing", false, false}, {"file/", false, false}, {"link", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::FileExists(dir.path() + c.name), c.file);
    EXPECT_EQ(plat::DirectoryExists(dir.path() + c.name), c.folder);
  }
}

TEST(StagedFileTest, ReplacementKeepsThePermissionsOfTheOldFile) {
  for (mode_t mode : {0600, 0640, 0755}) {
    SCOPED_TRACE(mode);
    TempFolder dir;
    std::string target = dir.path() + "data.bin";
    WriteFile(target, "old contents, longer than the new ones");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    StageAndCommit(target, "new");
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(ModeOf(target), mode);
  }
}

TEST(StagedFileTest, NewFileGetsTheUsualPermissions) {
  TempFolder dir;
  std::string target = dir.path() + "data.bin";
  mode_t old_mask = ::umask(027);
  StageAndCommit(target, "new");
  ::umask(old_mask);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ModeOf(target), 0640);
}

// A symbolic link at a target's name is replaced by a plain file holding the new contents: the
// link itself goes, and the file it pointed to, if any, is left as it was.
TEST(StagedFileTest, SymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    TempFolder dir;
    fs::create_directory(dir.path() + "outside");
    const std::string pointed = dir.path() + "outside/data.bin";
    const std::string target = dir.path() + "data.bin";
    if (!dangling) {
      WriteFile(pointed, "old");
      ASSERT_EQ(::chmod(pointed.c_str(), 0640), 0);
    }
    fs::create_symlink(pointed, target);
    StageAndCommit(target, "new");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadFile(target), "new");
    if (!dangling) {
      EXPECT_EQ(ReadFile(pointed), "old");
      EXPECT_EQ(ModeOf(target), 0640u) << "the bits of the file the link pointed to";
    } else {
      EXPECT_FALSE(fs::exists(pointed));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "outside"}));
  }
}

TEST(StagedFileTest, UncommittedFileLeavesNoTrace) {
  TempFolder dir;
  WriteFile(dir.path() + "data.bin", "old");
  auto before = TakeSnapshot(dir.path());
  {
    plat::StagedFile destroyed(dir.path() + "data.bin");
    destroyed.Write("new", 3);
  }
  EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(dir.path())) << "destroyed while open";

  plat::StagedFile discarded(dir.path() + "data.bin");
  discarded.Write("new", 3);
  discarded.Finish();
  discarded.Discard();
  EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(dir.path())) << "discarded after finishing";
}

TEST(StagedFileTest, CommitRefusesADiscardedFileAndReplacesNothing) {
  TempFolder dir;
  WriteFile(dir.path() + "a", "old a");
  WriteFile(dir.path() + "b", "old b");
  auto before = TakeSnapshot(dir.path());
  plat::StagedFile a(dir.path() + "a");
  a.Write("new a", 5);
  plat::StagedFile b(dir.path() + "b");
  b.Write("new b", 5);
  b.Discard();
  plat::StagedFile* files[] = {&a, &b};
  try {
    plat::CommitStagedFiles(files);
    ADD_FAILURE() << "commit succeeded";
  } catch (const updater::AppError& e) {
    EXPECT_STREQ(e.what(), msg::kStreamWriteError);
  }
  EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(dir.path()));
}

// Stages "new a" for `a` and "new b" for `b` in `folder` and commits them; the cleanup is
// returned unrun.
plat::CommitCleanup CommitTwo(const std::string& folder) {
  plat::StagedFile a(folder + "a");
  a.Write("new a", 5);
  plat::StagedFile b(folder + "b");
  b.Write("new b", 5);
  plat::StagedFile* files[] = {&a, &b};
  return plat::CommitStagedFiles(files);
}

// The names in `folder` that are no target: what a commit leaves for its cleanup.
std::vector<std::string> LeftOver(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : TakeSnapshot(folder)) {
    if (name != "a" && name != "b") names.push_back(name);
  }
  return names;
}

// The commit returns as soon as both targets are new; the old file's backup and the record stay
// until the cleanup runs, which removes them once, however the caller lets it run.
TEST(CommitCleanupTest, BackupsAndRecordStayUntilTheCleanupRuns) {
  const struct {
    const char* name;
    std::function<void(plat::CommitCleanup&)> finish;
  } cases[] = {
      {"run", [](plat::CommitCleanup& c) { c.Run(); }},
      {"run twice",
       [](plat::CommitCleanup& c) {
         c.Run();
         c.Run();
       }},
      {"moved to another that is destroyed",
       [](plat::CommitCleanup& c) {
         plat::CommitCleanup taken(std::move(c));
         EXPECT_TRUE(taken.pending());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir.path() + "a", "old a");  // "b" is new
    std::optional<plat::CommitCleanup> cleanup(CommitTwo(dir.path()));
    EXPECT_EQ(ReadFile(dir.path() + "a"), "new a");
    EXPECT_EQ(ReadFile(dir.path() + "b"), "new b");
    EXPECT_TRUE(cleanup->pending());
    std::vector<std::string> left = LeftOver(dir.path());
    ASSERT_EQ(left.size(), 2u) << Describe(TakeSnapshot(dir.path()));
    std::erase(left, ".a.commit");
    ASSERT_EQ(left.size(), 1u) << "no record";
    EXPECT_TRUE(left[0].starts_with(".a.") && left[0].ends_with(".bak")) << left[0];
    EXPECT_EQ(ReadFile(dir.path() + left[0]), "old a");

    c.finish(*cleanup);
    EXPECT_FALSE(cleanup->pending());
    EXPECT_TRUE(LeftOver(dir.path()).empty()) << Describe(TakeSnapshot(dir.path()));
    cleanup.reset();
    EXPECT_EQ(ReadFile(dir.path() + "a"), "new a");
    EXPECT_EQ(ReadFile(dir.path() + "b"), "new b");
    EXPECT_TRUE(LeftOver(dir.path()).empty()) << Describe(TakeSnapshot(dir.path()));
  }
}

// A caller that ignores the cleanup gets the folder cleaned before its statement ends; one that
// assigns a new cleanup over a pending one gets the pending one run first.
TEST(CommitCleanupTest, IgnoredOrReplacedCleanupRunsAtOnce) {
  TempFolder first;
  WriteFile(first.path() + "a", "old a");
  CommitTwo(first.path());
  EXPECT_TRUE(LeftOver(first.path()).empty()) << Describe(TakeSnapshot(first.path()));

  TempFolder second;
  TempFolder third;
  WriteFile(second.path() + "a", "old a");
  WriteFile(third.path() + "a", "old a");
  plat::CommitCleanup cleanup = CommitTwo(second.path());
  cleanup = CommitTwo(third.path());
  EXPECT_TRUE(LeftOver(second.path()).empty()) << Describe(TakeSnapshot(second.path()));
  EXPECT_EQ(LeftOver(third.path()).size(), 2u) << Describe(TakeSnapshot(third.path()));
  EXPECT_TRUE(cleanup.pending());
  cleanup.Run();
  EXPECT_TRUE(LeftOver(third.path()).empty()) << Describe(TakeSnapshot(third.path()));
}

// Targets that may not be replaced, and places where nothing can be created. The failure names
// the path exactly as passed and the folder stays as it was.
struct RefusedCase {
  const char* name;
  const char* target;  // relative to the test folder
  bool permission_bits_matter;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTargetTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTargetTest, FailsWithThePathAndTouchesNothing) {
  const RefusedCase& c = GetParam();
  TempFolder dir;
  WriteFile(dir.path() + "readonly.bin", "old");
  ::chmod((dir.path() + "readonly.bin").c_str(), 0444);
  fs::create_directory(dir.path() + "folder");
  WriteFile(dir.path() + "folder/inside", "x");
  fs::create_directory(dir.path() + "locked");
  ::chmod((dir.path() + "locked").c_str(), 0555);
  auto before = TakeSnapshot(dir.path());
  std::optional<UnprivilegedScope> as_user;
  if (c.permission_bits_matter) {
    as_user.emplace(dir.path());
    if (!as_user->active()) GTEST_SKIP() << "cannot act as an unprivileged user";
  }

  std::string target = dir.path() + c.target;
  try {
    plat::StagedFile file(target);
    ADD_FAILURE() << "staging succeeded";
  } catch (const updater::AppError& e) {
    EXPECT_EQ(e.what(), msg::Format(msg::kCannotCreateFile, target));
  }
  EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTargetTest,
                         ::testing::Values(RefusedCase{"Folder", "folder", false},
                                           RefusedCase{"PathEndingInSeparator", "new/", false},
                                           RefusedCase{"MissingFolder", "missing/data.bin", false},
                                           RefusedCase{"ReadOnlyFile", "readonly.bin", true},
                                           RefusedCase{"FolderNotWritable", "locked/data.bin",
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Only regular files of ours move: a symbolic link or a folder planted under one of our names
// (or the record's) is left where it is, and recovery fails naming the file at fault, the
// target untouched.
TEST(RecoverStagedFilesTest, LinksAndFoldersUnderOurNamesAreLeftAlone) {
  const std::string staged = ".zk_data2.zvk.0123456789abcdef.tmp";
  const std::string backup = ".zk_data2.zvk.00000000000000ff.bak";
  const std::string record = ".zk_data2.zvk.commit";
  const std::string record_text = "staged-files commit 1\nzk_data2.zvk " + staged + " -\nend\n";
  struct Case {
    const char* what;
    std::string planted;  // the name in the folder that is not a regular file
    bool as_folder;       // a folder there, else a symbolic link to a file outside
    bool with_record;     // a record listing the staged file, in the folder
    bool target_exists;
  };
  const Case cases[] = {
      {"record is a link", record, false, false, true},
      {"staged file is a link", staged, false, true, true},
      {"staged file is a folder", staged, true, true, true},
      {"backup of a missing target is a link", backup, false, false, false},
      {"backup of a missing target is a folder", backup, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const std::string folder = root.path() + "game/";
    fs::create_directory(folder);
    const std::string outside = root.path() + "outside";
    // Outside the folder: what a link points to (a record, when the record is the link).
    WriteFile(outside, c.planted == record ? record_text : std::string("outside bytes"));
    if (c.planted == record) WriteFile(folder + staged, "staged bytes");
    if (c.with_record) WriteFile(folder + record, record_text);
    if (c.target_exists) WriteFile(folder + "zk_data2.zvk", "old bytes");
    if (c.as_folder) {
      fs::create_directory(folder + c.planted);
    } else {
      fs::create_symlink(outside, folder + c.planted);
    }
    const std::string names[] = {"zk_data2.zvk", "zk_ogg2.zvk"};
    std::string error;
    try {
      plat::RecoverStagedFiles(folder, names);
    } catch (const updater::AppError& e) {
      error = e.what();
    }
    const std::string at_fault = c.planted == record ? "zk_data2.zvk" : c.planted;
    EXPECT_EQ(error, msg::Format(msg::kCannotCreateFile, folder + at_fault));
    EXPECT_EQ(fs::is_symlink(folder + c.planted), !c.as_folder);
    EXPECT_EQ(fs::is_directory(fs::symlink_status(folder + c.planted)), c.as_folder);
    if (c.target_exists) {
      EXPECT_EQ(ReadFile(folder + "zk_data2.zvk"), "old bytes");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "zk_data2.zvk")));
    }
  }
}

// Another user of a shared (sticky) game folder plants files under our names: a commit record
// naming a staged file of theirs, a staged file of theirs beside our record, a backup of theirs
// where the target is missing, or a staged leftover of theirs. None of it is installed, moved or
// removed; recovery fails naming the file at fault (for a record, its target), the target as it
// was. Files are handed to another uid, so the test needs root.
TEST(RecoverStagedFilesTest, AnotherUsersFilesUnderOurNamesAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  constexpr uid_t kOtherUser = 4242;
  const std::string staged = ".zk_data2.zvk.0123456789abcdef.tmp";
  const std::string backup = ".zk_data2.zvk.00000000000000ff.bak";
  const std::string record = ".zk_data2.zvk.commit";
  const std::string record_text = "staged-files commit 1\nzk_data2.zvk " + staged + " -\nend\n";
  struct Case {
    const char* what;
    std::vector<std::string> theirs;  // the files the other user owns
    std::vector<std::string> ours;    // the files this user owns
    bool target_exists;
    std::string at_fault;
  };
  const Case cases[] = {
      {"their record and staged file", {record, staged}, {}, true, "zk_data2.zvk"},
      {"their record, our staged file", {record}, {staged}, true, "zk_data2.zvk"},
      {"our record, their staged file", {staged}, {record}, true, staged},
      {"their backup of a missing target", {backup}, {}, false, backup},
      {"their staged leftover", {staged}, {}, true, staged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const std::string folder = root.path() + "game/";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    if (c.target_exists) WriteFile(folder + "zk_data2.zvk", "old bytes");
    for (const std::string& n : c.ours) WriteFile(folder + n, n == record ? record_text : "ours");
    for (const std::string& n : c.theirs) {
      WriteFile(folder + n, n == record ? record_text : "their bytes");
      ASSERT_EQ(::chown((folder + n).c_str(), kOtherUser, kOtherUser), 0);
    }
    const auto before = TakeSnapshot(folder);

    const std::string names[] = {"zk_data2.zvk", "zk_ogg2.zvk"};
    std::string error;
    try {
      plat::RecoverStagedFiles(folder, names);
    } catch (const updater::AppError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, msg::Format(msg::kCannotCreateFile, folder + c.at_fault));
    EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(folder));
  }
}

// After a crash, recovery installs a staged file only when it holds what the record says was
// written into it. A staged file cut short or changed since, or one listed by a record of an
// earlier version that gives no digests, undoes the whole commit: both targets as they were
// before it, nothing of ours left. A sound one is rolled forward, as before.
TEST(RecoverStagedFilesTest, StagedFilesNotAsWrittenAreNeverInstalled) {
  using plat::commit::Entry;
  const std::string data2 = "zk_data2.zvk", ogg2 = "zk_ogg2.zvk";
  const std::string staged_data2 = ".zk_data2.zvk.0123456789abcdef.tmp";
  const std::string backup_data2 = ".zk_data2.zvk.00000000000000ff.bak";
  const std::string staged_ogg2 = ".zk_ogg2.zvk.fedcba9876543210.tmp";
  const std::string backup_ogg2 = ".zk_ogg2.zvk.0000000000000abc.bak";
  const auto digest_of = [](const std::string& bytes) {
    return updater::DigestOf(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  // The commit wrote "new data2" and "new ogg2"; the record says so (format 2) or says nothing of
  // the contents (format 1).
  const std::vector<Entry> checked = {
      {data2, staged_data2, backup_data2, 9, digest_of("new data2")},
      {ogg2, staged_ogg2, backup_ogg2, 8, digest_of("new ogg2")},
  };
  std::vector<Entry> unchecked = checked;
  for (Entry& e : unchecked) e.digest.reset();
  using Files = std::map<std::string, std::string>;
  const Files old_state = {{data2, "old data2"}, {ogg2, "old ogg2"}};
  const Files new_state = {{data2, "new data2"}, {ogg2, "new ogg2"}};
  struct Case {
    const char* what;
    bool format_2;
    Files left;  // the folder as the crash left it, record aside
    const Files& settled;
  };
  const Case cases[] = {
      {"sound, none swapped yet",
       true,
       {{data2, "old data2"},
        {ogg2, "old ogg2"},
        {staged_data2, "new data2"},
        {staged_ogg2, "new ogg2"}},
       new_state},
      {"sound, the first swapped",
       true,
       {{data2, "new data2"},
        {backup_data2, "old data2"},
        {ogg2, "old ogg2"},
        {staged_ogg2, "new ogg2"}},
       new_state},
      {"second staged file changed, the first swapped",
       true,
       {{data2, "new data2"},
        {backup_data2, "old data2"},
        {ogg2, "old ogg2"},
        {staged_ogg2, "new oggX"}},
       old_state},
      {"second staged file cut short, the first moved aside",
       true,
       {{backup_data2, "old data2"},
        {staged_data2, "new data2"},
        {ogg2, "old ogg2"},
        {staged_ogg2, "new o"}},
       old_state},
      {"first staged file longer, none swapped",
       true,
       {{data2, "old data2"},
        {ogg2, "old ogg2"},
        {staged_data2, "new data2 and more"},
        {staged_ogg2, "new ogg2"}},
       old_state},
      {"record of an earlier version, the first swapped",
       false,
       {{data2, "new data2"},
        {backup_data2, "old data2"},
        {ogg2, "old ogg2"},
        {staged_ogg2, "new ogg2"}},
       old_state},
      {"record of an earlier version, both swapped",
       false,
       {{data2, "new data2"},
        {backup_data2, "old data2"},
        {ogg2, "new ogg2"},
        {backup_ogg2, "old ogg2"}},
       new_state},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const std::string folder = root.path() + "game/";
    fs::create_directory(folder);
    WriteFile(folder + "zk_data.zvk", "marker");
    for (const auto& [name, bytes] : c.left) WriteFile(folder + name, bytes);
    WriteFile(folder + ".zk_data2.zvk.commit",
              plat::commit::FormatRecord(c.format_2 ? checked : unchecked));

    const std::string names[] = {data2, ogg2};
    EXPECT_NO_THROW(plat::RecoverStagedFiles(folder, names));
    Files now;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      now[name] = ReadFile(folder + name);
    }
    Files want = c.settled;
    want["zk_data.zvk"] = "marker";
    EXPECT_EQ(now, want);
  }
}

// A target's staged, backup and record names are made from its whole name: a name too long for
// them is refused, never cut (two names cut alike would share those files).
TEST(StagedFileTest, NameTooLongForOurFilesIsRefused) {
  TempFolder dir;
  const std::string longest(plat::commit::kMaxTargetName, 'a');
  StageAndCommit(dir.path() + longest, "bytes");
  EXPECT_EQ(ReadFile(dir.path() + longest), "bytes");

  for (const std::string& name : {longest + "b", longest + "c" + std::string(30, 'd')}) {
    WriteFile(dir.path() + name, "old");
    const auto before = TakeSnapshot(dir.path());
    try {
      plat::StagedFile file(dir.path() + name);
      ADD_FAILURE() << "staging succeeded for a name of " << name.size() << " bytes";
    } catch (const updater::AppError& e) {
      EXPECT_EQ(e.what(), msg::Format(msg::kCannotCreateFile, dir.path() + name));
    }
    EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(dir.path()));
  }
}

// A process of the same user moves the game folder away and puts a link to another folder in its
// place, between the check of the folder and the writes into it. The folder is pinned once its
// lock is taken: a link found then is refused; a swap made later cannot lead the update
// elsewhere, and it goes into the folder that was checked, wherever that is now. Nothing of the
// update ever reaches the folder the link leads to.
TEST(StagedFileTest, FolderReplacedByALinkNeverLeadsTheUpdateElsewhere) {
  struct Case {
    const char* what;
    const char* swapped_before;  // the file operation before which the swap is made
    bool succeeds;
  };
  const Case cases[] = {
      {"swapped before the lock is taken", "LockFolder", false},
      {"swapped once the staged file is being made", "CreateExclusive", true},
      {"swapped during the commit", "Rename", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const std::string game = root.path() + "game", moved = root.path() + "moved",
                      outside = root.path() + "outside";
    fs::create_directory(game);
    fs::create_directory(outside);
    WriteFile(game + "/zk_data2.zvk", "old bytes");
    WriteFile(outside + "/zk_data2.zvk", "someone else's file");
    const auto outside_before = TakeSnapshot(outside + "/");

    faults::FaultyFileOps ops(plat::NativeFileOps());
    bool swapped = false;
    ops.SetHook([&](int, const char* name) {
      if (swapped || std::string(name) != c.swapped_before) return;
      swapped = true;
      fs::rename(game, moved);
      fs::create_directory_symlink(outside, game);
    });
    std::string error;
    try {
      plat::StagedFile file(game + "/zk_data2.zvk", ops);
      file.Write("new bytes", 9);
      plat::StagedFile* files[] = {&file};
      plat::CommitStagedFiles(files);
    } catch (const updater::AppError& e) {
      error = e.what();
    }
    EXPECT_TRUE(swapped);
    EXPECT_SNAPSHOT_EQ(outside_before, TakeSnapshot(outside + "/"));
    if (c.succeeds) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(ReadFile(moved + "/zk_data2.zvk"), "new bytes");
    } else {
      EXPECT_EQ(error, msg::Format(msg::kCannotCreateFile, game + "/zk_data2.zvk"));
      EXPECT_EQ(ReadFile(moved + "/zk_data2.zvk"), "old bytes");
    }
    // Nothing of ours is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1);
  }
}

}  // namespace
