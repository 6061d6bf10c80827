// payloadtool make-updater as a maker runs it: the small real PE files of
// tests/fuzz/corpus_exe_payloads as stubs, hostile and damaged copies of them.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "payload/payload_digest.h"
#include "pe/exe_payloads.h"
#include "tests/pe/exe_samples.h"
#include "tests/tools/progress_text.h"
#include "tools/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace test_bytes;

// Runs the built payloadtool through the shell and judges it from outside: by exit code, by the
// text on stderr and by the files it leaves. The fixture gives every test a fresh folder holding
// two known inputs and an empty output folder. A test builds an argument list, MakeUpdater runs
// the tool, and the result is checked against the in-memory copies of the inputs or by parsing the
// made exe again. Refusal tests walk a table of cases and check after each run that nothing in the
// output folder, or in the named inputs, has changed. LC_ALL is shared state of the process: the
// tool inherits it, and the expected messages depend on it.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Works from the right, so an inserted comma doesn't shift the places still to be visited:
// "1234567" becomes "1234,567" at i = 4, then "1,234,567" at i = 1. Stopping at i > 0 keeps "100"
// from turning into ",100".
std::string Grouped(std::uintmax_t v) {
  std::string s = std::to_string(v);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(s.begin() + i, ',');
  return s;
}

// ---------------------------------------------------------------------------------------------
// payloadtool make-updater as a maker runs it

struct ToolRun {
  // The tool's exit code, or -1 when the command did not exit normally. No test expects -1, so a
  // crash can't pass for a refusal.
  int code;
  std::string err;
};

// Leaves the tool's stderr in err.txt in `dir`, overwritten by the next run, so the text is read
// back at once. Code that compares folder listings has to allow for this file.
ToolRun MakeUpdater(const std::vector<std::string>& args, const fs::path& dir) {
  std::string cmd = std::string(PAYLOADTOOL) + " make-updater";
  // Single quotes keep spaces and empty arguments whole on their way through the shell, which the
  // empty --version case relies on. An argument must not contain a single quote itself.
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>'" + (dir / "err.txt").string() + "'";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(ReadFile(dir / "err.txt"))};
}

class MakeUpdaterTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so two tests of this fixture don't share files
    // even when they run at the same time.
    dir_ = fs::path(testing::TempDir()) /
           ("make_updater_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was killed skips TearDown. Its leftovers would upset the checks that count or
    // list files.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    ::setenv("LC_ALL", "C", 1);  // English messages, whatever the tester's language
    dat2_ = Bytes(70000);
    // A fixed pattern, so every run packs the same bytes. The cast keeps the low byte: i = 6 gives
    // 36 >> 5 = 1, and i = 100 gives 312, stored as 56.
    for (std::size_t i = 0; i < dat2_.size(); ++i) dat2_[i] = static_cast<std::uint8_t>(i * i >> 5);
    ogg2_ = {'o', 'g', 'g'};
    WriteFile(dir_ / "dat2.in", dat2_);
    WriteFile(dir_ / "ogg2.in", ogg2_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Gives the four required options in a fixed order; tests append further options at the end.
  std::vector<std::string> Args(const fs::path& stub, const fs::path& dat2, const fs::path& ogg2,
                                const fs::path& out) {
    return {"--stub", stub.string(), "--dat2", dat2.string(),
            "--ogg2", ogg2.string(), "--out",  out.string()};
  }

  fs::path dir_;
  // What dat2.in and ogg2.in held at the start. Tests compare against these rather than reading
  // the files again, so a changed input shows.
  Bytes dat2_, ogg2_;
};

TEST_F(MakeUpdaterTool, MakesAnUpdaterThatCarriesBothFilesAndTheirDigests) {
  // The same checks run on a 32-bit (PE32) and a 64-bit (PE32+) stub. An ASSERT that fails for the
  // first one ends the test before the second is tried.
  for (const char* seed : {"pe32.exe", "pe32plus.exe"}) {
    SCOPED_TRACE(seed);
    const fs::path out = dir_ / "out" / "updater.exe";
    WriteFile(out, {'o', 'l', 'd'});  // an earlier updater is replaced
    const ToolRun run =
        MakeUpdater(Args(Seed(seed), dir_ / "dat2.in", dir_ / "ogg2.in", out), dir_);
    ASSERT_EQ(run.code, 0) << run.err;
    const Bytes made = ReadFile(out);
    // The summary: each customer file with its source, size and SHA-256.
    const std::string summary = "made '" + out.string() + "' (" + Grouped(made.size()) +
                                " bytes); after the update every customer has:\n"
                                "  zk_data2.zvk  70,000 bytes, from '" +
                                (dir_ / "dat2.in").string() + "'\n                sha256 " +
                                tools::Sha256Hex(dat2_) + "\n  zk_ogg2.zvk   3 bytes, from '" +
                                (dir_ / "ogg2.in").string() + "'\n                sha256 " +
                                tools::Sha256Hex(ogg2_) + "\n";
    // Progress text may come before the summary, so the comparison starts at "made '". It runs to
    // the end of stderr, which means that nothing may follow the summary.
    EXPECT_EQ(run.err.substr(run.err.find("made '")), summary);
    // The payloads in `exe` point into `made`, so `made` has to stay alive and unchanged while
    // they are used.
    const pe::ExeContents exe = pe::ReadExePayloads(made);
    ASSERT_EQ(exe.payloads.size(), 3u);
    // Named resources are stored in ascending order in a PE file, which puts DIGESTS between the
    // two data payloads. The indexes used below rest on this order.
    EXPECT_EQ(exe.payloads[0].name, "DAT2");
    EXPECT_EQ(exe.payloads[1].name, "DIGESTS");
    EXPECT_EQ(exe.payloads[2].name, "OGG2");
    EXPECT_EQ(Decode(exe.payloads[0].bytes), dat2_);
    EXPECT_EQ(Decode(exe.payloads[2].bytes), ogg2_);
    const auto record = payload::ParseDigestRecord(exe.payloads[1].bytes);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), 2u);
    // The digests are of the original input bytes, not of the packed payloads, with DAT2 first and
    // OGG2 second.
    EXPECT_EQ((*record)[0].digest, payload::DigestOf(dat2_));
    EXPECT_EQ((*record)[1].digest, payload::DigestOf(ogg2_));
    // inspect agrees, and the same inputs make the same bytes.
    EXPECT_EQ(
        std::system(
            (std::string(PAYLOADTOOL) + " inspect '" + out.string() + "' >/dev/null").c_str()),
        0);
    // inspect --json states the same facts for scripts.
    const fs::path json = dir_ / "inspect.json";
    ASSERT_EQ(std::system((std::string(PAYLOADTOOL) + " inspect --json '" + out.string() + "' >'" +
                           json.string() + "'")
                              .c_str()),
              0);
    // The facts are looked for as plain substrings, so the space after each colon in the JSON is
    // part of what is being checked.
    const std::string report = Text(ReadFile(json));
    for (const std::string& fact :
         {std::string("\"kind\": \"windows\""), std::string("\"signed\": false"),
          std::string("\"ok\": true"), "\"sha256\": \"" + tools::Sha256Hex(dat2_) + "\"",
          "\"sha256\": \"" + tools::Sha256Hex(ogg2_) + "\"", std::string("\"missing\": []")}) {
      EXPECT_NE(report.find(fact), std::string::npos) << fact << "\n" << report;
    }
    // A second output path is used so that the comparison also shows that the path doesn't find
    // its way into the made bytes.
    const fs::path again = dir_ / "out" / "again.exe";
    ASSERT_EQ(MakeUpdater(Args(Seed(seed), dir_ / "dat2.in", dir_ / "ogg2.in", again), dir_).code,
              0);
    EXPECT_EQ(ReadFile(again), made);
    fs::remove(again);
  }
}

// Every stub or input refused: the message, and nothing written or changed in the output folder.
TEST_F(MakeUpdaterTool, RefusesBadStubsAndInputsAndWritesNothing) {
  const Bytes good = ReadFile(Seed("pe32.exe"));
  const pe::PeImage image = pe::ReadPeImage(good);
  const std::size_t rsrc = image.sections.at(image.resource_section).raw_offset;
  // The first entry of the directory at `dir` (an offset in .rsrc): the offset of its target.
  const auto first_target = [&](std::size_t dir) {
    // A resource directory has a 16-byte header followed by 8-byte entries, and the target is the
    // second half of an entry: 16 + 4 = 20. The top bit marks a subdirectory and is masked off, so
    // 0x80000018 gives 0x18. The loop case below writes 0x80000000 here, a subdirectory at offset
    // 0, which is the root itself.
    return Get32(good, rsrc + dir + 20) & 0x7FFFFFFF;
  };
  // Three steps down, through type, name and language, lead to the data entry. It starts with the
  // address of the data, followed at +4 by its size; two cases below overwrite one of these each.
  const std::size_t data_entry = first_target(first_target(first_target(0)));
  // Edits a fresh copy of the good stub, so the damage of one case doesn't carry over into the
  // next.
  const auto changed = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  // `n` must not exceed the size of the good stub. A cut at 0x3E goes through the four-byte field
  // at 0x3C that says where the PE header starts.
  const auto truncated = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };

  std::filesystem::create_directories(dir_ / "folder");
  {  // an input over the limit, without its bytes on the disk
    std::ofstream big(dir_ / "big.in", std::ios::binary);
    // One byte written at offset 2147483647 makes the file 2147483648 bytes long, one more than
    // the limit. The skipped range stays a hole where the file system supports that.
    big.seekp(2147483647);
    big.put('x');
  }
  const fs::path ok_dat2 = dir_ / "dat2.in", ok_ogg2 = dir_ / "ogg2.in";
  // `extra` is appended to the usual options, and `message` need only appear somewhere in stderr.
  const struct {
    const char* what;
    Bytes stub;
    fs::path dat2, ogg2;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"not an executable",
       Bytes{'h', 'e', 'l', 'l', 'o'},
       ok_dat2,
       ok_ogg2,
       {},
       "not a Windows executable"},
      {"a Linux executable",
       ReadFile(Seed("elf64")),
       ok_dat2,
       ok_ogg2,
       {},
       "not a Windows executable"},
      {"cut in the DOS header", truncated(0x3E), ok_dat2, ok_ogg2, {}, "lies outside the file"},
      {"cut in the section table", truncated(0x190), ok_dat2, ok_ogg2, {}, "lies outside the file"},
      {"cut in the resource tree",
       truncated(rsrc + 0x20),
       ok_dat2,
       ok_ogg2,
       {},
       "lies outside the file"},
      {"cut one byte short",
       truncated(good.size() - 1),
       ok_dat2,
       ok_ogg2,
       {},
       "lies outside the file"},
      {"a resource outside the file",
       changed([&](Bytes& b) { Put32(b, rsrc + data_entry, 0x7FFFFF00); }),
       ok_dat2,
       ok_ogg2,
       {},
       "in no section"},
      {"a resource running past its section",
       changed([&](Bytes& b) { Put32(b, rsrc + data_entry + 4, 0x10000); }),
       ok_dat2,
       ok_ogg2,
       {},
       "runs past the bytes its section has in the file"},
      {"a loop in the resource tree",
       changed([&](Bytes& b) { Put32(b, rsrc + 20, 0x80000000u); }),
       ok_dat2,
       ok_ogg2,
       {},
       "has a loop"},
      {"a section reaching into the resources' addresses",
       changed([&](Bytes& b) {
         // Offset 12 in a section header is the section's virtual address. The first section is
         // moved to start 0x10 bytes below the resource section: with resources at 0x3000, it
         // would start at 0x2FF0.
         Put32(b, image.sections.at(0).header_offset + 12,
               image.sections.at(image.resource_section).rva - 0x10);
       }),
       ok_dat2,
       ok_ogg2,
       {},
       "overlaps or comes before the section ahead of it"},
      {"a signed stub",
       changed([&](Bytes& b) {
         // Entry 4 of the data directories, 8 bytes each, is the certificate table, and unlike the
         // others it holds a file offset. The size has to be taken before the insert below, so
         // that it points at the first appended byte.
         Put32(b, image.directories_offset + 8 * 4, static_cast<std::uint32_t>(b.size()));
         Put32(b, image.directories_offset + 8 * 4 + 4, 8);
         b.insert(b.end(), {8, 0, 0, 0, 0, 2, 2, 0});  // WIN_CERTIFICATE, PKCS#7, no data
       }),
       ok_dat2,
       ok_ogg2,
       {},
       "sign it after making"},
      {"bytes after the last section",
       changed([](Bytes& b) { b.resize(b.size() + 16); }),
       ok_dat2,
       ok_ogg2,
       {},
       "after its last section"},
      {"no version record", good, ok_dat2, ok_ogg2, {"--version", "1.2.3"}, "no version record"},
      {"a missing input", good, dir_ / "none.in", ok_ogg2, {}, "--dat2: cannot open"},
      {"a folder as input", good, ok_dat2, dir_ / "folder", {}, "--ogg2: '"},
      {"an input over 2 GiB", good, dir_ / "big.in", ok_ogg2, {}, "at most 2147483647 bytes"},
  };
  const fs::path out = dir_ / "out" / "updater.exe";
  const Bytes old = {'o', 'l', 'd'};
  // The earlier updater gives each refusal something to damage: it must keep its three bytes.
  WriteFile(out, old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "stub.exe", c.stub);
    std::vector<std::string> args = Args(dir_ / "stub.exe", c.dat2, c.ogg2, out);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = MakeUpdater(args, dir_);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(out), old);
    // Exactly one entry, the old updater.exe. A scratch file left behind would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
  }
  // The output a folder.
  const ToolRun run = MakeUpdater(Args(Seed("pe32.exe"), ok_dat2, ok_ogg2, dir_ / "out"), dir_);
  // Exit code 1 means that the command was understood but refused; misuse of the options gives 2,
  // as NamesAMissingValueInOneLine checks.
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
}

// The maker's slips: each is refused with its message, the maker's files stay byte for byte and
// nothing is left beside them.
TEST_F(MakeUpdaterTool, RefusesTheMakersSlipsAndKeepsEveryFile) {
  // One case names the stub as the output, so the test works on a copy and leaves the shared seed
  // out of reach.
  fs::copy_file(Seed("pe32.exe"), dir_ / "stub.exe");
  // A second name for the same file, which comparing paths as text would not reveal. The symbolic
  // link below and the path through ".." check the same rule in other ways.
  fs::create_hard_link(dir_ / "ogg2.in", dir_ / "out" / "ogg2-link.in");
  fs::create_symlink(dir_ / "dat2.in", dir_ / "out" / "dat2-symlink.in");
  WriteFile(dir_ / "empty.in", {});
  const fs::path dat2 = dir_ / "dat2.in", ogg2 = dir_ / "ogg2.in", stub = dir_ / "stub.exe";
  const fs::path updater = dir_ / "out" / "updater.exe", empty = dir_ / "empty.in";
  const struct {
    const char* what;
    fs::path out;
    std::string message;
    fs::path dat2_in, ogg2_in;
  } cases[] = {
      {"--out is --dat2", dat2, "is the same file as --dat2", dat2, ogg2},
      {"--out is --ogg2", ogg2, "is the same file as --ogg2", dat2, ogg2},
      {"--out is the stub", stub, "is the same file as --stub", dat2, ogg2},
      {"--dat2 by another path", dir_ / "out" / ".." / "." / "dat2.in", "same file as --dat2", dat2,
       ogg2},
      {"a hard link to --ogg2", dir_ / "out" / "ogg2-link.in", "same file as --ogg2", dat2, ogg2},
      {"a symbolic link to --dat2", dir_ / "out" / "dat2-symlink.in", "same file as --dat2", dat2,
       ogg2},
      {"an empty --dat2", updater,
       "--dat2: '" + empty.string() +
           "' is empty: the updater would make every customer's zk_data2.zvk an empty file; "
           "give --allow-empty if that is meant",
       empty, ogg2},
      {"an empty --ogg2", updater, "every customer's zk_ogg2.zvk an empty file", dat2, empty},
      {"--out in a missing folder", dir_ / "missing" / "updater.exe",
       "--out: there is no folder '" + (dir_ / "missing").string() + "/'", dat2, ogg2},
      {"--out in a file, not a folder", dir_ / "dat2.in" / "updater.exe",
       "--out: there is no folder '" + (dir_ / "dat2.in").string() + "/'", dat2, ogg2},
  };
  // Every path below the test's folder, as a sorted set, so the order in which the folder is read
  // doesn't matter. err.txt is left out because MakeUpdater first creates it after `before` is
  // taken.
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.path().filename() != "err.txt") names.insert(e.path().string());
    return names;
  };
  const std::set<std::string> before = listing();
  const Bytes stub_bytes = ReadFile(stub);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = MakeUpdater(Args(stub, c.dat2_in, c.ogg2_in, c.out), dir_);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // One newline means one line: the refusal comes without progress text or usage around it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(ReadFile(dat2) == dat2_);
    EXPECT_TRUE(ReadFile(ogg2) == ogg2_);
    EXPECT_TRUE(ReadFile(stub) == stub_bytes);
    // Replacing the link with a new file would leave dat2.in itself intact, so comparing contents
    // is not enough; the link must still be a link.
    EXPECT_TRUE(fs::is_symlink(dir_ / "out" / "dat2-symlink.in"));
    // Likewise for the hard link: had either name been replaced by a new file, the count would
    // drop from 2 to 1.
    EXPECT_EQ(fs::hard_link_count(ogg2), 2u);
    EXPECT_EQ(listing(), before);
  }
  // An empty file that is meant: said so, and the updater carries it.
  std::vector<std::string> args = Args(stub, empty, ogg2, updater);
  args.push_back("--allow-empty");
  const ToolRun run = MakeUpdater(args, dir_);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("note: --dat2 '" + empty.string() +
                         "' is empty: the updater will make every customer's zk_data2.zvk an "
                         "empty file"),
            std::string::npos)
      << run.err;
  // The payloads' spans point into the file's bytes, which must outlive them.
  const Bytes file = ReadFile(updater);
  const pe::ExeContents exe = pe::ReadExePayloads(file);
  // An empty input still gets its payload at index 0, and that payload decodes to nothing.
  EXPECT_TRUE(Decode(exe.payloads.at(0).bytes).empty());
}

// A value left out is named in one line (exit code 2, as for any misuse), not with the whole
// usage; nothing is written. Japanese when the maker's language is.
TEST_F(MakeUpdaterTool, NamesAMissingValueInOneLine) {
  const std::string stub = Seed("pe32.exe").string(), dat2 = (dir_ / "dat2.in").string();
  const std::string ogg2 = (dir_ / "ogg2.in").string();
  const std::string out = (dir_ / "out" / "updater.exe").string();
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"an empty --version",
       {"--stub", stub, "--dat2", dat2, "--ogg2", ogg2, "--out", out, "--version", ""},
       "--version needs a value: --version X.Y.Z"},
      {"--ogg2 left out",
       {"--stub", stub, "--dat2", dat2, "--out", out},
       "--ogg2 FILE is required"},
      {"an option as the last word",
       {"--stub", stub, "--dat2", dat2, "--ogg2", ogg2, "--out"},
       "--out needs a value: --out EXE"},
      {"an option where a value belongs",
       {"--stub", stub, "--dat2", "--ogg2", ogg2, "--out", out},
       "--dat2 needs a value: --dat2 FILE"},
      {"an empty --dat2",
       {"--stub", stub, "--dat2", "", "--ogg2", ogg2, "--out", out},
       "--dat2 needs a value: --dat2 FILE"},
      {"--dat2 twice",
       {"--stub", stub, "--dat2", dat2, "--dat2", dat2, "--ogg2", ogg2, "--out", out},
       "--dat2 is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = MakeUpdater(c.args, dir_);
    EXPECT_EQ(run.code, 2);
    // The whole of stderr is compared, so usage text before or after the message would fail the
    // test.
    EXPECT_EQ(run.err, "payloadtool make-updater: " + c.message + "\n");
    // This test puts no earlier updater in the folder, so it must still be completely empty.
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  // Index 1 is the case with --ogg2 left out, and the Japanese text below belongs to it, so
  // reordering the table breaks this check. SetUp puts LC_ALL back to C for the next test.
  const ToolRun run = MakeUpdater(cases[1].args, dir_);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "payloadtool make-updater: --ogg2 FILE を指定してください\n");
}

// pack, unpack, extract and digests refuse an output that is their input too.
TEST_F(MakeUpdaterTool, NoCommandWritesOverItsInput) {
  const fs::path exe = dir_ / "updater.exe", container = dir_ / "dat2.zap";
  // These two runs prepare real inputs for the commands under test, so a failure here ends the
  // test.
  ASSERT_EQ(MakeUpdater(Args(Seed("pe32.exe"), dir_ / "dat2.in", dir_ / "ogg2.in", exe), dir_).code,
            0);
  ASSERT_EQ(std::system((std::string(PAYLOADTOOL) + " pack '" + (dir_ / "dat2.in").string() +
                         "' '" + container.string() + "' 2>/dev/null")
                            .c_str()),
            0);
  fs::create_hard_link(container, dir_ / "out" / "container-link");
  const std::string in = (dir_ / "dat2.in").string();
  // The same exe by another spelling: "out/.." leads back to the test's folder.
  const std::string other_exe = (dir_ / "out" / ".." / "updater.exe").string();
  // `input` is the file that would be lost if the command went ahead. For digests the output comes
  // first and the input follows "DAT2=", so there the link is the output and the container the
  // input.
  const struct {
    std::vector<std::string> args;
    fs::path input;
  } cases[] = {
      {{"pack", in, in}, dir_ / "dat2.in"},
      {{"unpack", container.string(), (dir_ / "out" / "container-link").string()}, container},
      {{"extract", exe.string(), "DAT2", other_exe}, exe},
      {{"digests", (dir_ / "out" / "container-link").string(), "DAT2=" + container.string()},
       container},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Read again for each case, since the container is the input of two of them.
    const Bytes before = ReadFile(c.input);
    std::string cmd = PAYLOADTOOL;
    for (const std::string& a : c.args) cmd += " '" + a + "'";
    cmd += " 2>'" + (dir_ / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    const std::string err = Text(ReadFile(dir_ / "err.txt"));
    EXPECT_NE(err.find("is the same file as the"), std::string::npos) << err;
    EXPECT_TRUE(ReadFile(c.input) == before);
  }
}

// Too little room in the output's folder for the scratch files and the output: refused before
// anything is packed there.
TEST_F(MakeUpdaterTool, RefusesAFolderWithoutRoomBeforePacking) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  // 64 KiB is less than the 70,000 bytes of dat2.in alone. It is also well under one MiB, which is
  // why the message expected below says 0 MiB free.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const ToolRun run = MakeUpdater(
      Args(Seed("pe32.exe"), dir_ / "dat2.in", dir_ / "ogg2.in", small / "updater.exe"), dir_);
  // Must be read before the unmount. Afterwards `small` is the bare folder underneath, which is
  // empty whatever the tool did. The checks wait until after the unmount, so none of them can
  // leave the tmpfs mounted.
  const bool empty = fs::is_empty(small);
  ::umount(small.c_str());
  EXPECT_EQ(run.code, 1);
  // rfind with position 0 can match only at the very start, so this tests for a prefix; the rest
  // of the message is left open.
  EXPECT_EQ(run.err.rfind("payloadtool make-updater: --out: the folder '" + small.string() +
                              "/' has 0 MiB free; making the updater there may need up to 1 MiB",
                          0),
            0u)
      << run.err;
  EXPECT_TRUE(empty);
}

// A file large enough for progress (16 MiB of zeros packs in a moment): the read-back of the
// made updater is a step of its own, with its own progress.
TEST_F(MakeUpdaterTool, ShowsTheReadBackAsAStepOfItsOwn) {
  WriteFile(dir_ / "zeros.in", Bytes(16 << 20));
  const ToolRun run = MakeUpdater(
      Args(Seed("pe32.exe"), dir_ / "zeros.in", dir_ / "ogg2.in", dir_ / "out" / "updater.exe"),
      dir_);
  ASSERT_EQ(run.code, 0) << run.err;
  std::string expected =
      "checking DAT2 in the made updater against '" + (dir_ / "zeros.in").string() + "'\n";
  // Eleven lines, from 0 % to 100 % in steps of ten.
  for (int tenth = 0; tenth <= 100; tenth += 10)
    expected += "checking: " + std::to_string(tenth) + " %\n";
  // This line must come straight after the 100 % of DAT2, as the whole block is searched for as
  // one piece.
  expected += "checking OGG2 in the made updater against '" + (dir_ / "ogg2.in").string() + "'\n";
  // The expected lines hold nothing but the percentage, so the search runs on the stripped text,
  // while a failure prints the full stderr.
  const std::string said = tools_test::WithoutTimeLeft(run.err);
  EXPECT_NE(said.find(expected), std::string::npos) << run.err;
}

}  // namespace
