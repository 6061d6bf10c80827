// Extraction of both payloads into the install folder, all or nothing.

#include "payload/extract.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "install/payload_table.h"
#include "payload/decoder.h"
#include "payload/payload_digest.h"
#include "payload/streams.h"
#include "platform/file_ops.h"
#include "platform/threads.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using install::kPayloadTable;
using install::TargetPath;
using payload::StagedUpdate;
using testing_files::Describe;
using testing_files::Entry;
using testing_files::ReadFile;
using testing_files::Snapshot;
using testing_files::TakeSnapshot;
using testing_files::TempFolder;
using testing_files::UnprivilegedScope;
using testing_files::WriteFile;
using Bytes = std::vector<std::uint8_t>;

#define EXPECT_SNAPSHOT_EQ(expected, actual)                               \
  EXPECT_TRUE((expected) == (actual)) << "expected:\n"                     \
                                      << Describe(expected) << "actual:\n" \
                                      << Describe(actual)

// Deterministic bytes that do not repeat in short cycles.
std::string Pattern(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Container(const Bytes& body, std::uint32_t decoded_length) {
  Bytes out;
  PutLe32(out, 0x3250415A);
  PutLe32(out, static_cast<std::uint32_t>(body.size()));
  PutLe32(out, decoded_length);
  PutLe32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Single literals only: a flag byte 00 in front of every eight bytes.
Bytes LiteralBody(const std::string& data) {
  Bytes body;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 8 == 0) body.push_back(0x00);
    body.push_back(static_cast<std::uint8_t>(data[i]));
  }
  return body;
}

Bytes LiteralPayload(const std::string& data) {
  return Container(LiteralBody(data), static_cast<std::uint32_t>(data.size()));
}

// `data` as literals, then a copy reaching 16384 bytes back, before the first decoded byte.
Bytes CorruptPayload(const std::string& data) {
  std::string padded = data + std::string((8 - data.size() % 8) % 8, 'p');
  Bytes body = LiteralBody(padded);
  body.insert(body.end(), {0x80, 0xFF, 0xFF, 0x00});
  return Container(body, static_cast<std::uint32_t>(padded.size() + 3));
}

// `data` as literals, after which the body ends 100 bytes short of the decoded length: found
// corrupt only once all of `data` is decoded.
Bytes LateCorruptPayload(const std::string& data) {
  return Container(LiteralBody(data), static_cast<std::uint32_t>(data.size() + 100));
}

// A container whose header promises more body bytes than it holds.
Bytes ShortPayload(const std::string& data) {
  Bytes out = LiteralPayload(data);
  out.resize(out.size() - 5);
  return out;
}

bool IsStagedTemporary(const std::string& name) {
  std::string base = fs::path(name).filename().string();
  return base.starts_with(".") && base.ends_with(".tmp");
}

Snapshot WithoutTemporaries(Snapshot snapshot) {
  std::erase_if(snapshot, [](const auto& entry) { return IsStagedTemporary(entry.first); });
  return snapshot;
}

// An install folder "game/" inside a fresh temporary folder, holding old copies of both targets
// and the marker file, and the two payloads the executable would carry.
struct InstallFolder {
  InstallFolder() {
    fs::create_directory(root.path() + "game");
    WriteFile(game_dir + "zk_data.zvk", "marker");
    WriteFile(game_dir + "zk_data2.zvk", Pattern(9000, 1));
    WriteFile(game_dir + "zk_ogg2.zvk", Pattern(20000, 2));
    ::chmod((game_dir + "zk_data2.zvk").c_str(), 0640);
    payloads["DAT2"] = LiteralPayload(decoded["DAT2"] = Pattern(5000, 3));
    payloads["OGG2"] = LiteralPayload(decoded["OGG2"] = Pattern(12345, 4));
  }

  // The payloads and, unless `with_record` is false, their digest record as the build writes it:
  // what each payload decodes to (one that does not decode gets an entry of no bytes: its
  // decoding fails first).
  payload::ResourceLookup Lookup() {
    if (with_record) {
      std::vector<payload::DigestEntry> entries;
      for (const auto& [name, container] : payloads) {
        if (name == payload::kDigestResourceName) continue;
        payload::MemorySource source(container);
        payload::VectorSink sink;
        try {
          payload::DecodePayload(source, sink);
        } catch (const updater::AppError&) {
          sink.bytes.clear();
        }
        entries.push_back({name, sink.bytes.size(), payload::DigestOf(sink.bytes)});
      }
      payloads[payload::kDigestResourceName] = payload::SerializeDigestRecord(entries);
    }
    return [this](const std::string& name) -> std::optional<std::span<const std::uint8_t>> {
      auto it = payloads.find(name);
      if (it == payloads.end()) return std::nullopt;
      return std::span<const std::uint8_t>(it->second);
    };
  }

  std::string Target(int row) const { return TargetPath(game_dir, kPayloadTable[row].target_name); }

  TempFolder root;
  std::string game_dir = root.path() + "game/";
  std::map<std::string, Bytes> payloads;
  std::map<std::string, std::string> decoded;
  bool with_record = true;
};

// How a run stages the payloads of the table: one Stage call per row, or all rows in one
// StageAll call that decodes them on two threads at once. Both must give the same result.
enum class Staging { kOneByOne, kTogether };
constexpr Staging kStagings[] = {Staging::kOneByOne, Staging::kTogether};
const char* Name(Staging s) { return s == Staging::kOneByOne ? "one by one" : "on two threads"; }

// Stages every payload of the table, in order, then calls `before_commit` and commits.
void RunUpdate(InstallFolder& f, const std::function<void()>& before_commit = {},
               Staging staging = Staging::kOneByOne) {
  StagedUpdate update(f.Lookup());
  if (staging == Staging::kOneByOne) {
    for (int row = 0; row < static_cast<int>(kPayloadTable.size()); ++row) {
      update.Stage(kPayloadTable[row].resource_name, f.Target(row));
    }
  } else {
    std::vector<StagedUpdate::Request> requests;
    for (int row = 0; row < static_cast<int>(kPayloadTable.size()); ++row) {
      requests.push_back({kPayloadTable[row].resource_name, f.Target(row)});
    }
    update.StageAll(requests, 2);
  }
  if (before_commit) before_commit();
  update.Commit();
}

struct SuccessCase {
  const char* name;
  std::function<void(InstallFolder&)> setup;
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class ExtractSuccessTest : public ::testing::TestWithParam<SuccessCase> {};

void ExpectSuccess(const SuccessCase& c, Staging staging);

TEST_P(ExtractSuccessTest, TargetsHoldExactlyTheDecodedBytesAndNothingElseChanges) {
  for (const Staging staging : kStagings) {
    SCOPED_TRACE(Name(staging));
    ExpectSuccess(GetParam(), staging);
  }
}

void ExpectSuccess(const SuccessCase& c, Staging staging) {
  InstallFolder f;
  c.setup(f);
  Snapshot expected = TakeSnapshot(f.root.path());
  mode_t mask = ::umask(0);
  ::umask(mask);
  for (int row = 0; row < static_cast<int>(kPayloadTable.size()); ++row) {
    std::string name = fs::relative(f.Target(row), f.root.path()).string();
    auto old = expected.find(name);
    mode_t mode = old != expected.end() ? old->second.mode : (0666 & ~mask);
    expected[name] = Entry{false, mode, f.decoded[kPayloadTable[row].resource_name]};
  }

  RunUpdate(f, {}, staging);

  EXPECT_SNAPSHOT_EQ(expected, TakeSnapshot(f.root.path()));
  for (int row = 0; row < static_cast<int>(kPayloadTable.size()); ++row) {
    EXPECT_TRUE(ReadFile(f.Target(row)) == f.decoded[kPayloadTable[row].resource_name])
        << f.Target(row);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractSuccessTest,
    ::testing::Values(SuccessCase{"ReplacesLongerOldFiles", [](InstallFolder&) {}},
                      SuccessCase{"CreatesMissingFiles",
                                  [](InstallFolder& f) {
                                    fs::remove(f.Target(0));
                                    fs::remove(f.Target(1));
                                  }},
                      // A hand-edited install folder without its trailing separator: the folder and
                      // file names run together and the files land beside the folder.
                      SuccessCase{"FolderWithoutTrailingSeparator",
                                  [](InstallFolder& f) { f.game_dir = f.root.path() + "game"; }},
                      SuccessCase{"EmptyPayload",
                                  [](InstallFolder& f) {
                                    f.payloads["OGG2"] = Container({}, 0);
                                    f.decoded["OGG2"] = "";
                                  }},
                      // The resource may be longer than its container; the rest is not decoded.
                      SuccessCase{"BytesAfterTheContainerIgnored",
                                  [](InstallFolder& f) {
                                    Bytes& dat2 = f.payloads["DAT2"];
                                    dat2.insert(dat2.end(), {0x80, 0xFF, 0xFF, 0x00, 0x55});
                                  }},
                      // Bigger than the decoder's 2 MiB buffer: written in several pieces.
                      SuccessCase{"PayloadWrittenInPieces",
                                  [](InstallFolder& f) {
                                    f.payloads["DAT2"] = LiteralPayload(
                                        f.decoded["DAT2"] = Pattern(5 * 1024 * 1024 + 3, 5));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure leaves the install folder as it was: old targets with their old bytes, absent
// ones still absent, no temporary or backup left behind.
struct FailureCase {
  const char* name;
  std::function<void(InstallFolder&)> setup;
  // Runs after both payloads are staged, just before the commit; empty when staging fails.
  std::function<void(InstallFolder&)> before_commit;
  std::function<std::string(const InstallFolder&)> message;
  bool permission_bits_matter = false;
};

std::string CannotCreateSecond(const InstallFolder& f) {
  return msg::Format(msg::kCannotCreateFile, f.Target(1));
}

void RemoveSecondTemporary(InstallFolder& f) {
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(f.game_dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".zk_ogg2.zvk.") && IsStagedTemporary(name)) {
      removed += fs::remove(entry.path()) ? 1 : 0;
    }
  }
  ASSERT_EQ(removed, 1) << "the second payload's temporary was not found";
}

void ReplaceSecondTargetByFolder(InstallFolder& f) {
  fs::remove(f.Target(1));
  fs::create_directory(f.Target(1));
  WriteFile(f.Target(1) + "/inside", "x");
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExtractFailureTest : public ::testing::TestWithParam<FailureCase> {};

void ExpectFailureLeavesFolder(const FailureCase& c, Staging staging);

TEST_P(ExtractFailureTest, LeavesTheInstallFolderAsItWas) {
  for (const Staging staging : kStagings) {
    SCOPED_TRACE(Name(staging));
    ExpectFailureLeavesFolder(GetParam(), staging);
  }
}

void ExpectFailureLeavesFolder(const FailureCase& c, Staging staging) {
  InstallFolder f;
  c.setup(f);
  Snapshot expected = TakeSnapshot(f.root.path());
  std::optional<UnprivilegedScope> as_user;
  if (c.permission_bits_matter) {
    as_user.emplace(f.root.path());
    if (!as_user->active()) GTEST_SKIP() << "cannot act as an unprivileged user";
  }
  try {
    RunUpdate(
        f,
        [&] {
          ASSERT_TRUE(c.before_commit) << "staging succeeded";
          c.before_commit(f);
          // The fault itself is part of what stays.
          expected = WithoutTemporaries(TakeSnapshot(f.root.path()));
        },
        staging);
    ADD_FAILURE() << "the update succeeded";
  } catch (const updater::AppError& e) {
    EXPECT_EQ(e.what(), c.message(f));
  }
  EXPECT_SNAPSHOT_EQ(expected, TakeSnapshot(f.root.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Staging, ExtractFailureTest,
    ::testing::Values(
        FailureCase{
            "FirstResourceMissing",
            [](InstallFolder& f) { f.payloads.erase("DAT2"); },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kResourceNotFound, "DAT2"); }},
        FailureCase{
            "SecondResourceMissing",
            [](InstallFolder& f) { f.payloads.erase("OGG2"); },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kResourceNotFound, "OGG2"); }},
        FailureCase{
            "FirstPayloadCorrupt",
            [](InstallFolder& f) { f.payloads["DAT2"] = CorruptPayload(Pattern(100, 6)); },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kPayloadCorruptNamed, "DAT2"); }},
        FailureCase{
            "SecondPayloadCorruptMidway",
            [](InstallFolder& f) { f.payloads["OGG2"] = CorruptPayload(Pattern(3000, 7)); },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kPayloadCorruptNamed, "OGG2"); }},
        // The resource is looked up before any file is created, so its absence is what the
        // user is told even where no file could be created.
        FailureCase{
            "ResourceMissingAndInstallFolderMissing",
            [](InstallFolder& f) {
              f.payloads.erase("DAT2");
              f.game_dir = f.root.path() + "missing/";
            },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kResourceNotFound, "DAT2"); }},
        // Every updater carries the record: one without it has lost it, and nothing it holds can
        // be checked. An executable with no payloads at all (the stub) is told what it lacks.
        FailureCase{"DigestRecordMissing",
                    [](InstallFolder& f) { f.with_record = false; },
                    {},
                    [](const InstallFolder&) {
                      return msg::Format(msg::kPayloadCorruptNamed, payload::kDigestResourceName);
                    }},
        FailureCase{
            "NoPayloadsNorRecord",
            [](InstallFolder& f) {
              f.with_record = false;
              f.payloads.clear();
            },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kResourceNotFound, "DAT2"); }},
        FailureCase{"SecondPayloadShort",
                    [](InstallFolder& f) { f.payloads["OGG2"] = ShortPayload(Pattern(3000, 8)); },
                    {},
                    [](const InstallFolder&) { return std::string(msg::kStreamReadError); }},
        FailureCase{"SecondTargetIsAFolder", ReplaceSecondTargetByFolder, {}, CannotCreateSecond},
        FailureCase{"SecondTargetReadOnly",
                    [](InstallFolder& f) { ::chmod(f.Target(1).c_str(), 0444); },
                    {},
                    CannotCreateSecond,
                    true},
        FailureCase{"InstallFolderMissing",
                    [](InstallFolder& f) { f.game_dir = f.root.path() + "missing/"; },
                    {},
                    [](const InstallFolder& f) {
                      return msg::Format(msg::kCannotCreateFile,
                                         f.root.path() + "missing/zk_data2.zvk");
                    }},
        // Both payloads fail. The second fails at once while the first fails only after
        // mebibytes of output, yet the user is told what the first one's failure is, as when
        // they are extracted one after another.
        FailureCase{
            "FirstCorruptLateSecondResourceMissing",
            [](InstallFolder& f) {
              f.payloads["DAT2"] = LateCorruptPayload(Pattern(3 * 1024 * 1024, 13));
              f.payloads.erase("OGG2");
            },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kPayloadCorruptNamed, "DAT2"); }},
        FailureCase{
            "FirstCorruptLateSecondTargetIsAFolder",
            [](InstallFolder& f) {
              f.payloads["DAT2"] = LateCorruptPayload(Pattern(3 * 1024 * 1024, 14));
              ReplaceSecondTargetByFolder(f);
            },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kPayloadCorruptNamed, "DAT2"); }},
        FailureCase{"FirstShortSecondCorruptAtOnce",
                    [](InstallFolder& f) {
                      f.payloads["DAT2"] = ShortPayload(Pattern(3 * 1024 * 1024, 15));
                      f.payloads["OGG2"] = CorruptPayload("");
                    },
                    {},
                    [](const InstallFolder&) { return std::string(msg::kStreamReadError); }},
        // The first fails at once: the second, long one, stops and leaves nothing behind.
        FailureCase{
            "FirstCorruptAtOnceSecondLong",
            [](InstallFolder& f) {
              f.payloads["DAT2"] = CorruptPayload("");
              f.payloads["OGG2"] = LiteralPayload(Pattern(8 * 1024 * 1024, 16));
            },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kPayloadCorruptNamed, "DAT2"); }},
        // Only the second fails, once the first has long been decoded or while it still runs.
        FailureCase{
            "FirstLongSecondCorruptAtOnce",
            [](InstallFolder& f) {
              f.payloads["DAT2"] = LiteralPayload(Pattern(8 * 1024 * 1024, 17));
              f.payloads["OGG2"] = CorruptPayload("");
            },
            {},
            [](const InstallFolder&) { return msg::Format(msg::kPayloadCorruptNamed, "OGG2"); }},
        FailureCase{
            "InstallFolderNotWritable",
            [](InstallFolder& f) { ::chmod(f.game_dir.c_str(), 0555); },
            {},
            [](const InstallFolder& f) { return msg::Format(msg::kCannotCreateFile, f.Target(0)); },
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults that strike after both payloads are staged: the first target has already been replaced
// when the second one fails, and must be put back.
INSTANTIATE_TEST_SUITE_P(
    Commit, ExtractFailureTest,
    ::testing::Values(FailureCase{"SecondTargetBecomesAFolder", [](InstallFolder&) {},
                                  ReplaceSecondTargetByFolder, CannotCreateSecond},
                      FailureCase{"SecondTemporaryVanishes", [](InstallFolder&) {},
                                  RemoveSecondTemporary, CannotCreateSecond},
                      FailureCase{"SecondTemporaryVanishesWhileFirstTargetIsNew",
                                  [](InstallFolder& f) { fs::remove(f.Target(0)); },
                                  RemoveSecondTemporary, CannotCreateSecond},
                      FailureCase{"SecondTargetBecomesReadOnly", [](InstallFolder&) {},
                                  [](InstallFolder& f) { ::chmod(f.Target(1).c_str(), 0444); },
                                  CannotCreateSecond, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The real file operations, with what `progress` said at every write into a file: what a
// window showing the progress would see at that moment.
class ProgressWatchingOps final : public plat::FileOps {
 public:
  explicit ProgressWatchingOps(const plat::Progress& progress) : progress_(progress) {}

  struct Seen {
    std::size_t count;  // the bytes being written
    std::uint64_t done, total;
  };
  std::vector<Seen> seen;  // in the order of the writes

  Status Write(Handle file, const void* data, std::size_t count) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      seen.push_back({count, progress_.done.load(), progress_.total.load()});
    }
    return real_.Write(file, data, count);
  }
  std::size_t NameStart(const std::string& path) const override { return real_.NameStart(path); }
  Target InspectTarget(const std::string& path, Status* why) override {
    return real_.InspectTarget(path, why);
  }
  Kind KindOf(const std::string& path) override { return real_.KindOf(path); }
  Status CreateExclusive(const std::string& path, const std::string& like, Handle* file) override {
    return real_.CreateExclusive(path, like, file);
  }
  Status FlushAndClose(Handle file) override { return real_.FlushAndClose(file); }
  void Close(Handle file) override { real_.Close(file); }
  Status ReadFile(const std::string& path, std::uint64_t limit,
                  const std::function<void(const char*, std::size_t)>& consume) override {
    return real_.ReadFile(path, limit, consume);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return real_.Rename(from, to);
  }
  Status Link(const std::string& existing, const std::string& link) override {
    return real_.Link(existing, link);
  }
  Status Remove(const std::string& path) override { return real_.Remove(path); }
  Status SyncFolder(const std::string& folder) override { return real_.SyncFolder(folder); }
  Status ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    return real_.ListFolder(folder, names);
  }
  Status LockFolder(const std::string& folder, int wait_ms, Handle* lock) override {
    return real_.LockFolder(folder, wait_ms, lock);
  }
  void UnlockFolder(Handle lock) override { real_.UnlockFolder(lock); }

 private:
  plat::FileOps& real_ = plat::NativeFileOps();
  const plat::Progress& progress_;
  std::mutex mutex_;
};

// StageAll's progress: the total, from the payloads' headers, is there before the first byte is
// written; each write is counted once it is in the file; and at the end done equals total, the
// sum of the decoded sizes.
TEST(ExtractTest, StageAllCountsEveryDecodedByteAgainstTheDecodedTotal) {
  const struct {
    const char* name;
    unsigned threads;
    std::size_t dat2_size, ogg2_size;  // decoded; over 2 MiB is written in several pieces
  } cases[] = {
      {"one after another", 1, 5 * 1024 * 1024 + 3, 3 * 1024 * 1024 + 1},
      {"on two threads", 2, 5 * 1024 * 1024 + 3, 3 * 1024 * 1024 + 1},
      {"on two threads, one payload empty", 2, 0, 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFolder f;
    f.payloads["DAT2"] = LiteralPayload(Pattern(c.dat2_size, 21));
    f.payloads["OGG2"] = LiteralPayload(Pattern(c.ogg2_size, 22));
    const std::uint64_t total = c.dat2_size + c.ogg2_size;
    plat::Progress progress;
    ProgressWatchingOps ops(progress);
    StagedUpdate update(f.Lookup(), ops);
    const std::vector<StagedUpdate::Request> requests = {{"DAT2", f.Target(0)},
                                                         {"OGG2", f.Target(1)}};
    update.StageAll(requests, c.threads, &progress);

    EXPECT_EQ(progress.total.load(), total);
    EXPECT_EQ(progress.done.load(), total);
    ASSERT_GE(ops.seen.size(), c.dat2_size > 0 ? 4u : 1u) << "too few writes to watch";
    std::uint64_t written_before = 0;
    std::uint64_t last_done = 0;
    for (std::size_t i = 0; i < ops.seen.size(); ++i) {
      const auto& w = ops.seen[i];
      SCOPED_TRACE("write " + std::to_string(i));
      EXPECT_EQ(w.total, total);
      EXPECT_GE(w.done, last_done) << "done went back";
      // Only writes that have reached the file are counted, each once.
      EXPECT_LE(w.done, written_before);
      if (c.threads == 1) {
        EXPECT_EQ(w.done, written_before);
      }
      last_done = w.done;
      written_before += w.count;
    }
    EXPECT_EQ(written_before, total);
  }
}

TEST(ExtractTest, UpdateNeverCommittedChangesNothing) {
  InstallFolder f;
  Snapshot before = TakeSnapshot(f.root.path());
  {
    StagedUpdate update(f.Lookup());
    update.Stage("DAT2", f.Target(0));
    update.Stage("OGG2", f.Target(1));
  }
  EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(f.root.path()));
}

// A full disk: the install folder is a 64 KiB tmpfs and the second payload decodes to more.
TEST(ExtractTest, FullDiskFailsWithWriteErrorAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  InstallFolder f;
  if (::mount("tmpfs", f.game_dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount(dir.c_str()); }
  } unmount{f.game_dir};
  WriteFile(f.game_dir + "zk_data2.zvk", Pattern(3000, 9));
  WriteFile(f.game_dir + "zk_ogg2.zvk", Pattern(4000, 10));
  f.payloads["DAT2"] = LiteralPayload(f.decoded["DAT2"] = Pattern(16 * 1024, 11));
  f.payloads["OGG2"] = LiteralPayload(f.decoded["OGG2"] = Pattern(200 * 1024, 12));
  Snapshot before = TakeSnapshot(f.game_dir);

  try {
    RunUpdate(f);
    ADD_FAILURE() << "the update succeeded";
  } catch (const updater::AppError& e) {
    EXPECT_STREQ(e.what(), msg::kStreamWriteError);
  }
  EXPECT_SNAPSHOT_EQ(before, TakeSnapshot(f.game_dir));
}

}  // namespace
