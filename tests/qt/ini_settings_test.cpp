// The INI-file settings store that stands in for the registry on Linux.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/settings.h"

namespace {

namespace fs = std::filesystem;

// The last component of this key is the name of the file that File() expects, QUILBO.ini. The
// folder it lies in comes from XDG_CONFIG_HOME.
constexpr const char* kKey = "Software\\QUILBO";

// Gives each test a private settings folder. Read and Write open a new RegIniFile for every call,
// so no object of the test carries a value from a write to the next read.
class IniSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template must be a writable array and not
    // a pointer to a literal.
    char dir_template[] = "/tmp/ini_settings_test.XXXXXX";
    root_ = mkdtemp(dir_template);
    // Named here but not created: tests check that the store makes the folder itself.
    config_ = root_ / "config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    // ReadOnlyFolderFailsAndKeepsTheOldFile takes away the write permission, and without it back
    // an ordinary user could not delete the file inside. The result is ignored because config_ may
    // not exist.
    chmod(config_.c_str(), 0755);
    fs::remove_all(root_);
    unsetenv("XDG_CONFIG_HOME");
  }
  fs::path File() const { return config_ / "QUILBO.ini"; }
  void WriteFile(const std::string& text) {
    fs::create_directories(config_);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the store opens it.
    std::ofstream(File(), std::ios::binary) << text;
  }
  std::string ReadFile() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    // An absent or empty file inserts nothing, which only sets a fail bit on the stream; the
    // result is then "".
    s << in.rdbuf();
    return s.str();
  }
  static std::string Read(const std::string& section = "Q7_FENRO",
                          const std::string& ident = "GameDir", const std::string& fallback = "") {
    plat::RegIniFile ini(kKey);
    return ini.ReadString(section, ident, fallback);
  }
  static void Write(const std::string& value) {
    plat::RegIniFile ini(kKey);
    ini.WriteString("Q7_FENRO", "GameDir", value);
  }
  // The message of the AppError `action` throws, or "" when it throws none.
  template <class F>
  static std::string ErrorOf(F&& action) {
    // Another exception type passes through, so a wrong kind of error fails the test instead of
    // being taken for a message.
    try {
      action();
    } catch (const updater::AppError& e) {
      return e.what();
    }
    return "";
  }

  fs::path root_, config_;
};

TEST_F(IniSettingsTest, AnyPathRoundTripsExactly) {
  // Each awkward value holds something the INI syntax could take for its own: blanks at the ends,
  // comment marks, quotes, a backslash just before the closing quote, a section header, line
  // breaks.
  const std::string paths[] = {
      "/home/user/Games/ピルカモネ/",
      "C:\\Program Files\\QUILBO\\",
      "  leading and trailing blanks  ",
      "semi;colon #hash =equals",
      "\"quoted\" and \\\"escaped\\\"",
      "ends with backslash\\",
      "[Q7_FENRO]",
      "tab\there\nnewline\rreturn\x7f",
      "x",
      "",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Write(path);
    EXPECT_EQ(Read(), path);
  }
  // Written once per value; the last one stays.
  EXPECT_EQ(ReadFile(), "[Q7_FENRO]\nGameDir=\"\"\n");
}

TEST_F(IniSettingsTest, AbsenceReadsAsTheDefault) {
  const std::pair<const char*, std::string> cases[] = {
      {"no file", ""},
      {"empty file", ""},
      {"other section only", "[Other]\nGameDir=\"/x/\"\n"},
      {"section without the value", "[Q7_FENRO]\nOther=\"/x/\"\n"},
      {"value in a later section", "[Q7_FENRO]\n[Next]\nGameDir=\"/x/\"\n"},
  };
  for (const auto& [name, contents] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(config_);
    // "no file" and "empty file" both have empty contents, so the name decides whether a file is
    // written.
    if (std::string(name) != "no file") WriteFile(contents);
    EXPECT_EQ(Read(), "");
    // The first read alone could not tell a stored empty value from an absent one; a fallback that
    // is not empty can.
    EXPECT_EQ(Read("Q7_FENRO", "GameDir", "fallback"), "fallback");
  }
  // Opening created the folder, as opening the registry key creates the key; reading wrote no
  // file.
  fs::remove_all(config_);
  Read();
  EXPECT_TRUE(fs::is_directory(config_));
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(IniSettingsTest, ReadsHandWrittenValues) {
  // A duplicate loses to the first line, as "/first/" shows, but a malformed line does not count
  // as the first, so "/b/" is read after the unterminated one. The third file holds the escape as
  // four characters, backslash, x, 0, 0, and not a NUL byte.
  const std::pair<const char*, const char*> cases[] = {
      {"[Q7_FENRO]\nGameDir=/games/pirka/\n", "/games/pirka/"},           // unquoted
      {"[q7_fenro]\r\ngamedir = \"/a/\"  \r\n", "/a/"},                   // case, blanks, CRLF
      {"[Q7_FENRO]\nGameDir=\"/cut\\x00here\"\n", "/cut"},                // cut at the NUL
      {"[Q7_FENRO]\nGameDir=\"/unterminated\nGameDir=\"/b/\"\n", "/b/"},  // malformed skipped
      {"[Q7_FENRO]\nGameDir=\"/first/\"\nGameDir=\"/second/\"\n", "/first/"},
      {"[Q7_FENRO]\nGameDir=hex:\n", ""},  // other type, no data
  };
  for (const auto& [contents, expected] : cases) {
    SCOPED_TRACE(contents);
    WriteFile(contents);
    EXPECT_EQ(Read(), expected);
  }
}

TEST_F(IniSettingsTest, NonStringValueWithDataFails) {
  // Only a value of another type that carries data is an error; the bare "hex:" of the test above
  // reads as "".
  for (const char* value : {"hex:01,02", "dword:00000001"}) {
    WriteFile(std::string("[Q7_FENRO]\nGameDir=") + value + "\n");
    EXPECT_EQ(ErrorOf([] { Read(); }), "'GameDir' のデータ型が不正です");
  }
}

TEST_F(IniSettingsTest, WriteKeepsEverythingElseOfTheFile) {
  // The same name in another section, the comment and the malformed line must each survive a write
  // that replaces one line.
  const std::string before =
      "; written by hand\n"
      "[Other]\n"
      "GameDir=\"/not/this/\"\n"
      "\n"
      "[Q7_FENRO]\n"
      "# comment in the section\n"
      "Version=3\n"
      "GameDir=\"/old/\"\n"
      "this line is malformed\n"
      "\n"
      "[Last]\n"
      "Key=value\n";
  WriteFile(before);
  Write("/new path/");
  std::string expected = before;
  // 15 is the length of GameDir="/old/": 8 characters up to the equals sign, 5 of path and 2
  // quotes.
  expected.replace(expected.find("GameDir=\"/old/\""), 15, "GameDir=\"/new path/\"");
  EXPECT_EQ(ReadFile(), expected);

  // A value new to an existing section goes after the section's last line; a new section at
  // the end of the file.
  WriteFile("[Q7_FENRO]\nVersion=3\n\n[Last]\nKey=value");
  Write("/a/");
  // The new line goes before the blank line that ends the section, and the last line gains the
  // newline it lacked.
  EXPECT_EQ(ReadFile(), "[Q7_FENRO]\nVersion=3\nGameDir=\"/a/\"\n\n[Last]\nKey=value\n");
  WriteFile("[Other]\nKey=value\n");
  Write("/b/");
  EXPECT_EQ(ReadFile(), "[Other]\nKey=value\n\n[Q7_FENRO]\nGameDir=\"/b/\"\n");
}

TEST_F(IniSettingsTest, WriteLeavesNoTemporaryAndKeepsFileMode) {
  WriteFile("[Q7_FENRO]\nGameDir=\"/old/\"\n");
  // 0640 differs from the 0600 of a newly made file, so a replacement that forgot to copy the mode
  // would show.
  chmod(File().c_str(), 0640);
  Write("/new/");
  // The second write works on the file that the first one left.
  Write("/newer/");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(config_))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"QUILBO.ini"});
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniSettingsTest, ANewFileIsTheUsersAloneWhateverTheUmask) {
  // 0 would let a too generous mode through. 0277 would turn a requested 0600 into 0400, and it
  // also applies to the folder, which has to be created again.
  for (mode_t mask : {0, 022, 0277}) {
    SCOPED_TRACE(mask);
    fs::remove_all(config_);
    const mode_t old_mask = umask(mask);
    Write("/private/");
    // The mask belongs to the whole process, so it is put back before anything else runs.
    umask(old_mask);
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Read(), "/private/");
  }
}

TEST_F(IniSettingsTest, FileTooLargeForARecordIsNotReadNorRewritten) {
  std::string big = "[Q7_FENRO]\nGameDir=\"/big/\"\n";
  // The padding makes one long comment line and brings the file to exactly 1048576 bytes, the
  // largest size still read. The newline added below is one byte too many.
  big.resize(std::size_t{1} << 20, ';');
  WriteFile(big);
  EXPECT_EQ(Read(), "/big/");
  WriteFile(big + "\n");
  EXPECT_EQ(Read("Q7_FENRO", "GameDir", "fallback"), "fallback");
  EXPECT_EQ(ErrorOf([] { Write("/x/"); }), "'GameDir' の設定に失敗しました");
  EXPECT_EQ(ReadFile(), big + "\n");
}

TEST_F(IniSettingsTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
  const fs::path real = root_ / "dotfiles" / "QUILBO.ini";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "[Other]\nKey=1\n";
  fs::create_directories(config_);
  fs::create_symlink(real, File());
  Write("/linked/");
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(Read(), "/linked/");
  EXPECT_EQ(ReadFile(), "[Other]\nKey=1\n\n[Q7_FENRO]\nGameDir=\"/linked/\"\n");
  // One entry means that no temporary file stayed beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(IniSettingsTest, WritingThroughALinkKeepsTheTargetsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file another user's";
  const fs::path real = root_ / "dotfiles" / "QUILBO.ini";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "[Other]\nKey=1\n";
  // Ids other than root's, so a replacement file made by root and left as its own would be
  // noticed.
  ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_directories(config_);
  fs::create_symlink(real, File());
  Write("/linked/");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(), "/linked/");
}

TEST_F(IniSettingsTest, SomethingOtherThanAFileAtTheRecordsPathNeverBlocks) {
  // A FIFO nobody writes to would stop an ordinary open() forever: run in a child that an alarm
  // ends if it hangs.
  fs::create_directories(config_);
  ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGALRM ends the child by default, which makes WIFEXITED false in the parent.
    alarm(10);
    const bool read_default = Read("Q7_FENRO", "GameDir", "fallback") == "fallback";
    const bool write_refused = ErrorOf([] { Write("/x/"); }) == "'GameDir' の設定に失敗しました";
    // _exit leaves without running the exit handlers and stream flushes copied from the parent.
    _exit(read_default && write_refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "blocked until the alarm";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(lstat(File().c_str(), &st), 0);
  // lstat looks at the path itself: the FIFO must still be there, not replaced by a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(IniSettingsTest, UnusableStoreFailsWithTheRecordMessages) {
  // The store's folder cannot be created: a file stands where it should be.
  fs::create_directories(root_);
  std::ofstream(config_) << "not a folder";
  // The failure comes while the folder is being made, so the message names the section; the later
  // one, from the write itself, names the value.
  EXPECT_EQ(ErrorOf([] { Write("/x/"); }), "キー Q7_FENRO の作成に失敗しました");
  EXPECT_EQ(Read(), "");
  fs::remove(config_);

  // The file is a folder: unreadable, so reads give the default and a write fails untouched.
  fs::create_directories(File());
  EXPECT_EQ(Read("Q7_FENRO", "GameDir", "fallback"), "fallback");
  EXPECT_EQ(ErrorOf([] { Write("/x/"); }), "'GameDir' の設定に失敗しました");
  EXPECT_TRUE(fs::is_directory(File()));
}

TEST_F(IniSettingsTest, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  const std::string old = "[Q7_FENRO]\nGameDir=\"/old/\"\n";
  WriteFile(old);
  // mkdtemp makes the folder for its owner alone. The child may run as another user and has to
  // pass through it.
  chmod(root_.c_str(), 0755);
  chmod(config_.c_str(), 0555);
  // In a child process that is not root (root writes into read-only folders).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process has no right left to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string message = ErrorOf([] { Write("/new/"); });
    _exit(message == "'GameDir' の設定に失敗しました" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong or no failure, 3: could not drop privileges";
  EXPECT_EQ(ReadFile(), old);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(config_))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"QUILBO.ini"});
}

}  // namespace
