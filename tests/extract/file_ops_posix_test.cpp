// The POSIX file operations made by rules of their own (MakePosixFileOps): what they change
// against NativeFileOps(), and that their defaults change nothing.

#include "platform/posix/file_ops_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_ops.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Status = plat::FileOps::Status;
using testing_files::TempFolder;
using testing_files::WriteFile;

// What the record of the INI store asks for.
const plat::PosixFileRules kPrivate = {
    .read_through_links = true, .new_file_mode = 0600, .keep_owner = true};

// Plain copy of the three `stat` values these tests compare, so that one return value serves both
// the mode checks and the owner checks.
struct StatResult {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Goes through `::stat`, so a link would be followed. A failed call is recorded without ending the
// test, and zeros come back because `st` starts zeroed.
StatResult StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << path;
  // The mask drops the file type but keeps setuid, setgid and sticky along with the nine
  // permission bits, so 02750 stays distinct from 0750.
  return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// Creates `dir` + "new" through `ops`, like `like` ("" for none), under `mask`.
StatResult Create(plat::FileOps& ops, const TempFolder& dir, const std::string& like, mode_t mask) {
  // The umask belongs to the whole process, so it is changed for this one call only and put back
  // before anything can return early.
  const mode_t old_mask = ::umask(mask);
  plat::FileOps::Handle file = plat::FileOps::kNoFile;
  const Status created = ops.CreateExclusive(dir.path() + "new", like, &file);
  ::umask(old_mask);
  // A fatal assertion can't be used in a function that returns a value, so a failed creation is
  // reported here and the code goes on to `StatOf`.
  EXPECT_EQ(created, Status::kOk) << created.Describe();
  if (created.ok()) ops.Close(file);
  return StatOf(dir.path() + "new");
}

TEST(PosixFileRulesTest, NewFilesGetTheirPermissionBits) {
  const std::unique_ptr<plat::FileOps> defaults = plat::MakePosixFileOps({});
  const std::unique_ptr<plat::FileOps> private_ops = plat::MakePosixFileOps(kPrivate);
  struct Case {
    const char* name;
    // Refers to objects held by the pointers above, which therefore have to outlive the table.
    plat::FileOps& ops;
    std::optional<mode_t> like_mode;  // none: like no file
    mode_t mask;
    mode_t expected;
  } cases[] = {
      {"native, new", plat::NativeFileOps(), std::nullopt, 022, 0644},
      {"native, new, no umask", plat::NativeFileOps(), std::nullopt, 0, 0666},
      {"native, like a file", plat::NativeFileOps(), 0640, 022, 0640},
      {"default rules, new", *defaults, std::nullopt, 0, 0666},
      {"default rules, like a file", *defaults, 0751, 0, 0751},
      // Exactly 0600 whatever the umask: no more open, and still the user's to read and write.
      {"private, new, no umask", *private_ops, std::nullopt, 0, 0600},
      {"private, new, strict umask", *private_ops, std::nullopt, 0277, 0600},
      {"private, like a file", *private_ops, 0644, 077, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `Create` uses the same name each time, so each case needs a folder of its own.
    TempFolder dir;
    std::string like;
    if (c.like_mode) {
      like = dir.path() + "old";
      WriteFile(like, "old");
      // `chmod` ignores the umask, so the old file has exactly the bits of the case.
      ASSERT_EQ(::chmod(like.c_str(), *c.like_mode), 0);
    }
    // Masks are chosen to show whether they apply: 0666 under 022 gives 0644, whereas 0600 under
    // 0277 would drop to 0400 and a copied 0644 under 077 to 0600 if the umask counted.
    EXPECT_EQ(Create(c.ops, dir, like, c.mask).mode, c.expected);
  }
}

TEST(PosixFileRulesTest, KeepOwnerGivesTheNewFileTheOldOnesOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file another user's";
  constexpr uid_t kNobody = 65534;
  const std::unique_ptr<plat::FileOps> private_ops = plat::MakePosixFileOps(kPrivate);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "native");
    TempFolder dir;
    const std::string like = dir.path() + "old";
    WriteFile(like, "old");
    ASSERT_EQ(::chown(like.c_str(), kNobody, kNobody), 0);
    // Has to come after the `chown`, which can clear the setgid bit again.
    ASSERT_EQ(::chmod(like.c_str(), 02750), 0);  // setgid, which a change of group clears
    const StatResult made = Create(keep ? *private_ops : plat::NativeFileOps(), dir, like, 022);
    EXPECT_EQ(made.uid, keep ? kNobody : 0u);
    EXPECT_EQ(made.gid, keep ? kNobody : 0u);
    // Expected in both passes: bits set before the change of group could end up as 0750.
    EXPECT_EQ(made.mode, 02750u);
  }
}

TEST(PosixFileRulesTest, ReadThroughLinksFollowsALinkAtThePath) {
  TempFolder dir;
  WriteFile(dir.path() + "file", "contents");
  fs::create_directory(dir.path() + "folder");
  fs::create_symlink(dir.path() + "file", dir.path() + "to file");
  fs::create_symlink(dir.path() + "to file", dir.path() + "to link");
  fs::create_symlink(dir.path() + "missing", dir.path() + "dangling");
  fs::create_symlink(dir.path() + "folder", dir.path() + "to folder");
  fs::create_symlink(dir.path() + "loop", dir.path() + "loop");
  const std::unique_ptr<plat::FileOps> through = plat::MakePosixFileOps(kPrivate);
  struct Case {
    const char* name;
    Status::Code native;
    Status::Code through;
  } cases[] = {
      {"file", Status::kOk, Status::kOk},
      {"missing", Status::kNotFound, Status::kNotFound},
      {"to file", Status::kFailed, Status::kOk},
      {"to link", Status::kFailed, Status::kOk},
      {"dangling", Status::kFailed, Status::kNotFound},
      {"to folder", Status::kFailed, Status::kFailed},
      {"loop", Status::kFailed, Status::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (plat::FileOps* ops : {&plat::NativeFileOps(), through.get()}) {
      const Status::Code expected = ops == through.get() ? c.through : c.native;
      // Filled beforehand so that a read which reports success but appends, or leaves the string
      // alone, is caught.
      std::string contents = "stale";
      const Status read = ops->ReadSmallFile(dir.path() + c.name, 100, &contents);
      EXPECT_EQ(read.code(), expected) << read.Describe();
      if (expected == Status::kOk) {
        EXPECT_EQ(contents, "contents");
      }
    }
  }
  // The size limit holds for a file reached through a link as for the file itself.
  std::string contents;
  // "contents" is 8 bytes, one more than the limit of 7.
  EXPECT_EQ(through->ReadSmallFile(dir.path() + "to file", 7, &contents), Status::kFailed);
}

}  // namespace
