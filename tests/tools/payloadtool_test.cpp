// payloadtool pack / unpack / info, run as a separate process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "payload/packer.h"
#include "tests/pe/byte_file.h"
#include "tests/tools/progress_text.h"
#include "tools/tool_messages.h"

namespace {

namespace fs = std::filesystem;
using test_bytes::Bytes;
using test_bytes::ReadFile;

std::string ReadText(const fs::path& path) {
  const Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A container around a hand-made body.
Bytes Container(const Bytes& body, std::uint32_t decoded_length) {
  Bytes out = {'Z', 'A', 'P', '2'};
  for (std::uint32_t v : {static_cast<std::uint32_t>(body.size()), decoded_length, 0u}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A shell prefix that runs payloadtool with at most 1 GiB of memory. Under AddressSanitizer,
// which reserves terabytes of address space for its shadow at start, an address-space limit
// would stop every run; its own limit stands in there: a larger allocation aborts the tool.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kOneGiBLimit = "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=1024\" ";
#else
constexpr const char* kOneGiBLimit = "ulimit -v 1048576; ";
#endif

// A literal, then a far copy from 17 bytes back: before the first decoded byte.
const Bytes kCopyBeforeStart = Container({0x40, 'y', 0xC0, 0x10, 0x60}, 100);

struct Result {
  int exit_code;
  Bytes out;
  std::string err;
};

class PayloadTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "payloadtool_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    work_ = dir_ / "work";
    fs::create_directory(work_);
    ::setenv("LC_ALL", "C", 1);  // English messages, whatever the tester's language
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs payloadtool with `args`; standard output and error are captured outside `work_`.
  // `shell_prefix` runs first in the same shell (a ulimit, say).
  Result Run(const std::vector<std::string>& args, const std::string& shell_prefix = "") {
    std::string cmd = shell_prefix + Quote(PAYLOADTOOL);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote((dir_ / "stdout").string()) + " 2>" + Quote((dir_ / "stderr").string());
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ / "stdout"),
            ReadText(dir_ / "stderr")};
  }

  // The names in the work folder: failures must leave no temporary behind.
  std::set<std::string> WorkFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    return names;
  }

  std::string In(const char* name) const { return (work_ / name).string(); }

  fs::path dir_;
  fs::path work_;
};

TEST_F(PayloadTool, PackThenUnpackGivesTheInputBackInBothModes) {
  const Bytes input = ReadFile(UPDATER_DAT2_SOURCE);
  ASSERT_FALSE(input.empty());
  WriteFile(In("data"), input);
  for (const std::vector<std::string>& pack :
       {std::vector<std::string>{"pack", In("data"), In("packed")},
        std::vector<std::string>{"pack", In("data"), In("packed"), "--fast"}}) {
    const Result p = Run(pack);
    ASSERT_EQ(p.exit_code, 0) << p.err;
    const auto mode = pack.size() == 4 ? payload::PackMode::Fast : payload::PackMode::Optimal;
    EXPECT_TRUE(ReadFile(In("packed")) == payload::PackPayload(input, mode));
    const Result u = Run({"unpack", In("packed"), In("unpacked")});
    ASSERT_EQ(u.exit_code, 0) << u.err;
    EXPECT_TRUE(ReadFile(In("unpacked")) == input);
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"data", "packed", "unpacked"}));
  }
}

// An input of several blocks, at the size from which pack reports its progress: standard error
// (not a terminal here) gets a line at every tenth of the packing and then of the check that
// reads it back (each may say the time left), and the container unpacks to the input.
TEST_F(PayloadTool, PackOfManyBlocksShowsProgressAndUnpacksToTheInput) {
  Bytes input(16 << 20);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::uint8_t>(i % 4096 < 8 ? (i >> (8 * (i % 4))) : i % 251);
  }
  WriteFile(In("data"), input);
  const Result p = Run({"pack", In("data"), In("packed"), "--fast"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  std::string expected;
  for (const char* step : {"packing", "checking"}) {
    for (int tenth = 0; tenth <= 100; tenth += 10)
      expected += std::string(step) + ": " + std::to_string(tenth) + " %\n";
  }
  EXPECT_EQ(tools_test::WithoutTimeLeft(p.err), expected);
  const Result u = Run({"unpack", In("packed"), In("unpacked")});
  ASSERT_EQ(u.exit_code, 0) << u.err;
  EXPECT_TRUE(ReadFile(In("unpacked")) == input);
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"data", "packed", "unpacked"}));
}

TEST_F(PayloadTool, UnpackToStandardOutput) {
  const Bytes input = {'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o', '\0', '\n'};
  WriteFile(In("packed"), payload::PackPayload(input));
  const Result r = Run({"unpack", In("packed"), "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == input);
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"packed"});
}

TEST_F(PayloadTool, InfoDescribesHeaderAndDecoding) {
  const Bytes input(5000, 'x');
  Bytes packed = payload::PackPayload(input);
  const std::size_t n = packed.size() - 16;
  packed.push_back(0xEE);  // bytes after the container are ignored and reported
  WriteFile(In("packed"), packed);
  const Result r = Run({"info", In("packed")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string out(r.out.begin(), r.out.end());
  for (const std::string& line :
       {std::string("signature:         0x3250415A \"ZAP2\""),
        "compressed length: " + std::to_string(n), std::string("decoded length:    5000"),
        std::string("reserved:          0"),
        "container size:    " + std::to_string(n + 16) + " (1 bytes after it)",
        std::string("body:              decodes cleanly to 5000 bytes")}) {
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << "missing: " << line << "\nin:\n" << out;
  }
}

TEST_F(PayloadTool, InfoOnABrokenBodyFails) {
  WriteFile(In("packed"), kCopyBeforeStart);
  const Result r = Run({"info", In("packed")});
  EXPECT_EQ(r.exit_code, 1);
  const std::string out(r.out.begin(), r.out.end());
  EXPECT_NE(out.find("body:              does not decode: "), std::string::npos) << out;
}

// Every failure: non-zero exit, a message on standard error, and the output path exactly as it
// was (absent, or still holding "old") with no temporary left beside it.
TEST_F(PayloadTool, FailuresLeaveNothingHalfWritten) {
  const Bytes good = payload::PackPayload(Bytes(3000, 'z'));
  Bytes truncated(good.begin(), good.end() - 1);
  WriteFile(In("good"), good);
  WriteFile(In("truncated"), truncated);
  WriteFile(In("corrupt"), kCopyBeforeStart);
  WriteFile(In("data"), Bytes{1, 2, 3});
  // A header that claims almost 4 GiB of body, followed by a few bytes.
  Bytes huge_claim = Container({0x00, 'a', 'b'}, 2);
  huge_claim[4] = 0xF0;
  huge_claim[5] = huge_claim[6] = huge_claim[7] = 0xFF;
  WriteFile(In("huge_claim"), huge_claim);
  // An input of 2 GiB, one byte more than a container can hold (sparse: nothing is written).
  WriteFile(In("two_gib"), Bytes{});
  fs::resize_file(In("two_gib"), std::uintmax_t{1} << 31);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // a part of the expected standard error
  };
  const std::string missing_dir = In("no_such_folder") + "/out";
  const std::vector<Case> cases = {
      {"pack: missing input", {"pack", In("absent"), In("out")}, "absent"},
      {"pack: input of 2 GiB", {"pack", In("two_gib"), In("out")}, "shorter than 2 GiB"},
      {"pack: output folder missing",
       {"pack", In("data"), missing_dir},
       "ファイル " + missing_dir + " を作成できません"},
      {"unpack: missing input", {"unpack", In("absent"), In("out")}, "absent"},
      {"unpack: container shorter than its header says",
       {"unpack", In("truncated"), In("out")},
       "ストリームからの読み込みエラー"},
      {"unpack: corrupt body",
       {"unpack", In("corrupt"), In("out")},
       In("corrupt") + " の圧縮データが壊れています"},
      {"unpack: output folder missing",
       {"unpack", In("good"), missing_dir},
       "ファイル " + missing_dir + " を作成できません"},
      {"unpack: header claims more body than the file holds",
       {"unpack", In("huge_claim"), In("out")},
       "ストリームからの読み込みエラー"},
      {"unpack: endless input", {"unpack", "/dev/zero", In("out")}, "not a regular file"},
      {"unpack: a folder as input", {"unpack", work_.string(), In("out")}, "not a regular file"},
      {"info: missing input", {"info", In("absent")}, "absent"},
      {"info: a folder as input", {"info", work_.string()}, "not a regular file"},
      {"pack: a folder as input", {"pack", work_.string(), In("out")}, "not a regular file"},
      {"info: shorter than a header", {"info", In("data")}, "shorter than the 16-byte header"},
  };
  for (const bool existing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", output exists" : ""));
      if (existing) WriteFile(In("out"), Bytes{'o', 'l', 'd'});
      const auto before = WorkFiles();
      // With 1 GiB of memory: a failure must come before a buffer of the claimed size.
      const Result r = Run(c.args, kOneGiBLimit);
      EXPECT_NE(r.exit_code, 0);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(WorkFiles(), before);
      if (existing) {
        EXPECT_TRUE(ReadFile(In("out")) == (Bytes{'o', 'l', 'd'}));
      }
    }
  }
}

// A file operation that fails says why after its message: the operation, its path and the OS's
// own words for the error (with its number), so the cause is there without a debugger. Cases
// that fail for every user, root included; a read-only folder only where permissions apply.
TEST_F(PayloadTool, FailedFileOperationsGiveTheOsReason) {
  const Bytes good = payload::PackPayload(Bytes(3000, 'z'));
  WriteFile(In("good"), good);
  WriteFile(In("data"), Bytes{1, 2, 3});
  const auto os_words = [](int error) {
    return std::string(std::strerror(error)) + " (error " + std::to_string(error) + ")\n";
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string start;  // the message, and the cause up to the OS's words
    std::string end;    // the OS's words
  };
  const std::string under_file = In("data") + "/out";
  const std::string missing_dir = In("no_such_folder") + "/out";
  std::vector<Case> cases = {
      {"pack: output below a regular file",
       {"pack", In("data"), under_file},
       "payloadtool pack: ファイル " + under_file + " を作成できません: lock folder '" +
           In("data") + "/': ",
       os_words(ENOTDIR)},
      {"unpack: output folder missing",
       {"unpack", In("good"), missing_dir},
       "payloadtool unpack: ファイル " + missing_dir + " を作成できません: lock folder '" +
           In("no_such_folder") + "/': ",
       os_words(ENOENT)},
      {"pack: output is a folder",
       {"pack", In("data"), work_.string()},
       "payloadtool pack: ファイル " + work_.string() + " を作成できません: replace '" +
           work_.string() + "': ",
       "not a regular file\n"},
      {"info: input below a regular file",
       {"info", In("data") + "/in"},
       "payloadtool info: cannot open '" + In("data") + "/in': ",
       std::string(std::strerror(ENOTDIR)) + "\n"},
  };
  // A missing input: every command that reads one says so with the OS's words.
  const std::string absent = In("absent");
  const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
      {"info", {"info", absent}},
      {"unpack", {"unpack", absent, In("out")}},
      {"pack", {"pack", absent, In("out")}},
      {"inspect", {"inspect", absent}},
      {"extract", {"extract", absent, "DAT2", In("out")}},
      {"digests", {"digests", In("out"), "DAT2=" + absent}},
  };
  for (const auto& [command, args] : readers) {
    cases.push_back({"missing input", args,
                     "payloadtool " + command + ": cannot open '" + absent + "': ",
                     std::string(std::strerror(ENOENT)) + "\n"});
  }
  // A folder this user may not write into: one made read-only, or, for root (whom permissions
  // do not stop), sysfs, where nobody creates files.
  std::string read_only = In("read_only");
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  const auto writable = [](const std::string& folder) {
    const std::string probe = folder + "/.payloadtool_test_probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  };
  if (writable(read_only)) read_only = "/sys";
  if (!writable(read_only)) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> writers = {
        {"pack", {"pack", In("data"), read_only + "/out"}},
        {"unpack", {"unpack", In("good"), read_only + "/out"}},
        {"digests", {"digests", read_only + "/out", "DAT2=" + In("good")}},
    };
    for (const auto& [command, args] : writers) {
      cases.push_back({"read-only output folder", args,
                       "payloadtool " + command + ": ファイル " + read_only +
                           "/out を作成できません: create '" + read_only + "/.out.",
                       os_words(EACCES)});
    }
  } else {
    ADD_FAILURE() << "no folder this user cannot write into";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.args[0]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.substr(0, c.start.size()), c.start) << r.err;
    ASSERT_GE(r.err.size(), c.end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.end.size()), c.end) << r.err;
  }
  fs::permissions(read_only, fs::perms::owner_all);
}

TEST_F(PayloadTool, BadArgumentsPrintUsage) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"pack"},
                                                       {"pack", "a"},
                                                       {"pack", "a", "b", "--slow"},
                                                       {"unpack", "a"},
                                                       {"info"},
                                                       {"info", "a", "b"},
                                                       {"compress", "a", "b"}};
  for (const auto& args : cases) {
    const Result r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: payloadtool pack IN OUT [--fast]"), std::string::npos) << r.err;
  }
}

// The maker's language: LC_ALL, then LC_MESSAGES, then LANG (the first set and not empty)
// starting with "ja" gives every message and the usage in Japanese; anything else English.
TEST_F(PayloadTool, SpeaksTheUsersLanguage) {
  const struct {
    const char* env;
    bool japanese;
  } cases[] = {
      {"LC_ALL= LC_MESSAGES= LANG=ja_JP.UTF-8", true},
      {"LC_ALL= LC_MESSAGES=ja_JP.UTF-8 LANG=en_US.UTF-8", true},
      {"LC_ALL=ja_JP.UTF-8 LC_MESSAGES=C LANG=C", true},
      {"LC_ALL=C LC_MESSAGES= LANG=ja_JP.UTF-8", false},
      {"LC_ALL= LC_MESSAGES=en_GB.UTF-8 LANG=ja_JP.UTF-8", false},
      {"LC_ALL= LC_MESSAGES= LANG=", false},
  };
  const std::string absent = In("absent");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    const std::string prefix = std::string("env ") + c.env + " ";
    const Result missing = Run({"info", absent}, prefix);
    EXPECT_EQ(missing.exit_code, 1);
    const std::string said = c.japanese ? "payloadtool info: '" + absent + "' を開けません: "
                                        : "payloadtool info: cannot open '" + absent + "': ";
    EXPECT_EQ(missing.err.rfind(said, 0), 0u) << missing.err;
    const Result help = Run({"--help"}, prefix);
    EXPECT_EQ(help.exit_code, 0);
    const std::string out(help.out.begin(), help.out.end());
    EXPECT_EQ(out.rfind(c.japanese ? "使い方: payloadtool pack" : "usage: payloadtool pack", 0), 0u)
        << out;
  }
}

// Each message in both languages, with the same marks: a translation that drops "{2}" would
// drop a path or a size from what the maker reads.
TEST(ToolMessages, EveryMessageHasBothLanguagesWithTheSameMarks) {
  const auto marks = [](std::string_view text) {
    std::set<std::string> found;
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1))
      if (at + 2 < text.size() && text[at + 2] == '}')
        found.insert(std::string(text.substr(at, 3)));
    return found;
  };
  for (int i = 0; i < static_cast<int>(tools::Msg::kCount); ++i) {
    SCOPED_TRACE(i);
    const auto key = static_cast<tools::Msg>(i);
    const std::string_view en = tools::Template(key, tools::Language::kEnglish);
    const std::string_view ja = tools::Template(key, tools::Language::kJapanese);
    EXPECT_FALSE(en.empty());
    EXPECT_NE(en, ja);
    EXPECT_EQ(marks(en), marks(ja)) << en << "\n" << ja;
  }
}

}  // namespace
