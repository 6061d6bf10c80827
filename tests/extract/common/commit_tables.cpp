#include "tests/extract/common/commit_tables.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/files.h"
#include "tests/extract/common/faulty_file_ops.h"

namespace commit_tables {
namespace {

using faults::FaultyFileOps;
using Mode = FaultyFileOps::Mode;
using Snapshot = std::map<std::string, std::string>;  // file name -> bytes

const std::string kFirst = "zk_data2.zvk";
const std::string kSecond = "zk_ogg2.zvk";
const std::string kTargets[] = {kFirst, kSecond};

std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// One starting point of an update: what the folder holds, and what both targets get.
struct Start {
  const char* name;
  bool second_exists;  // zk_ogg2.zvk is there before the update
};
constexpr Start kStarts[] = {{"both targets exist", true}, {"second target absent", false}};

struct Folder {
  std::string path;
  Snapshot old_state;
  Snapshot new_state;
};

void Put(plat::FileOps& ops, const std::string& path, const std::string& bytes) {
  plat::FileOps::Handle file = plat::FileOps::kNoFile;
  if (ops.CreateExclusive(path, "", &file) != plat::FileOps::Status::kOk) return;
  ops.Write(file, bytes.data(), bytes.size());
  ops.FlushAndClose(file);
}

Snapshot Take(plat::FileOps& ops, const std::string& folder) {
  Snapshot snapshot;
  std::vector<std::string> names;
  ops.ListFolder(folder, &names);
  for (const std::string& name : names) {
    std::string bytes;
    if (ops.ReadSmallFile(folder + name, 1 << 20, &bytes) != plat::FileOps::Status::kOk) {
      bytes = "<unreadable>";
    }
    snapshot[name] = bytes;
  }
  return snapshot;
}

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [name, bytes] : s)
    out += "  " + name + " (" + std::to_string(bytes.size()) + " B)\n";
  return out;
}

Folder MakeFolder(const Env& env, const Start& start) {
  Folder f;
  f.path = env.new_folder();
  // Files of the user's that the update must never touch, one of them named like ours but not
  // of our pattern.
  const Snapshot common = {{"zk_data.zvk", "marker"},
                           {"セーブ.dat", "the user's own file"},
                           {"." + kFirst + ".tmp", "not one of ours"}};
  f.old_state = f.new_state = common;
  f.old_state[kFirst] = Pattern(3000, 1);
  if (start.second_exists) f.old_state[kSecond] = Pattern(7000, 2);
  f.new_state[kFirst] = Pattern(5000, 3);
  f.new_state[kSecond] = Pattern(4000, 4);
  for (const auto& [name, bytes] : f.old_state) Put(env.native, f.path + name, bytes);
  return f;
}

enum class Outcome { kSucceeded, kFailed, kCrashed };

struct Attempt {
  Outcome outcome = Outcome::kSucceeded;
  std::string message;  // of the failure
  // The commit returned: the targets are new, and from here on only the cleanup runs. Calls
  // after `commit_calls` are the cleanup's.
  bool committed = false;
  int commit_calls = 0;
  bool new_at_return = false;  // both targets held their new bytes when the commit returned
};

bool TargetsAre(plat::FileOps& ops, const Folder& f, const Snapshot& state);

// Stages both targets (each in two writes) and commits them, through `ops`; then, as a
// separate step as the program does once it has told the user, runs the commit's cleanup.
Attempt Update(const Folder& f, FaultyFileOps& ops, plat::FileOps& native) {
  Attempt a;
  try {
    std::vector<std::unique_ptr<plat::StagedFile>> staged;
    std::vector<plat::StagedFile*> files;
    for (const std::string& name : kTargets) {
      const std::string& bytes = f.new_state.at(name);
      staged.push_back(std::make_unique<plat::StagedFile>(f.path + name, ops));
      staged.back()->Write(bytes.data(), bytes.size() / 2);
      staged.back()->Write(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
      files.push_back(staged.back().get());
    }
    plat::CommitCleanup cleanup = plat::CommitStagedFiles(files);
    a.committed = true;
    a.new_at_return = TargetsAre(native, f, f.new_state);
    a.commit_calls = ops.calls();
    staged.clear();
    cleanup.Run();
  } catch (const updater::AppError& e) {
    a.outcome = Outcome::kFailed;
    a.message = e.what();
  } catch (const faults::SimulatedCrash&) {
    a.outcome = Outcome::kCrashed;
  }
  return a;
}

// Runs recovery as the next start would; returns the AppError's text, "" when it succeeded, or
// nullopt when it "crashed".
std::optional<std::string> Recover(const Folder& f, plat::FileOps& ops) {
  try {
    plat::RecoverStagedFiles(f.path, kTargets, ops);
  } catch (const updater::AppError& e) {
    return std::string(e.what());
  } catch (const faults::SimulatedCrash&) {
    return std::nullopt;
  }
  return std::string();
}

bool TargetsAre(plat::FileOps& ops, const Folder& f, const Snapshot& state) {
  Snapshot now = Take(ops, f.path);
  for (const std::string& name : kTargets) {
    auto want = state.find(name);
    auto have = now.find(name);
    if ((want == state.end()) != (have == now.end())) return false;
    if (want != state.end() && want->second != have->second) return false;
  }
  return true;
}

std::string CaseName(const Start& start, bool hard_links, const char* what, int at,
                     const FaultyFileOps& ops, const Attempt& a) {
  std::string call = at >= 1 && at <= static_cast<int>(ops.log().size())
                         ? ops.log()[static_cast<std::size_t>(at - 1)]
                         : "?";
  if (a.committed && at > a.commit_calls) call += ", in the cleanup after the commit returned";
  return std::string(start.name) + (hard_links ? ", hard links" : ", no hard links") + ", " + what +
         " call " + std::to_string(at) + " (" + call + ")";
}

// How the cases of a table ended, after recovery.
struct Tally {
  int old_state = 0, new_state = 0, neither = 0;
  int in_cleanup = 0;  // cases struck after the commit had returned
  std::string Describe() const {
    return std::to_string(old_state + new_state + neither) +
           " cases: " + std::to_string(old_state) + " old, " + std::to_string(new_state) +
           " new, " + std::to_string(neither) + " neither; " + std::to_string(in_cleanup) +
           " struck in the cleanup";
  }
};

// After the next start's recovery the folder must be exactly the old or the new state; the
// new one when `must_be_new`.
void CheckSettled(const Env& env, const Folder& f, const std::string& name, bool must_be_new,
                  Tally& tally) {
  const std::optional<std::string> recovered = Recover(f, env.native);
  if (recovered && !recovered->empty()) env.fail(name + ": recovery failed: " + *recovered);
  const Snapshot now = Take(env.native, f.path);
  if (now == f.new_state) {
    ++tally.new_state;
    return;
  }
  if (now == f.old_state && !must_be_new) {
    ++tally.old_state;
    return;
  }
  ++tally.neither;
  env.fail(name + ": after recovery the folder is neither " +
           (must_be_new ? std::string("the new state") : std::string("the old nor the new state")) +
           ":\n" + Describe(now));
}

// How many file operations one whole update makes, cleanup included, checked to succeed when
// nothing fails and to leave nothing behind once its cleanup has run.
int CountCalls(const Env& env, const Start& start, bool hard_links) {
  Folder f = MakeFolder(env, start);
  FaultyFileOps ops(env.native, Mode::kNone, 0, hard_links);
  const Attempt a = Update(f, ops, env.native);
  if (a.outcome != Outcome::kSucceeded)
    env.fail(std::string(start.name) + ": update failed: " + a.message);
  if (a.commit_calls >= ops.calls())
    env.fail(std::string(start.name) + ": the cleanup made no file operations");
  if (Take(env.native, f.path) != f.new_state) {
    env.fail(std::string(start.name) + ": update left\n" + Describe(Take(env.native, f.path)));
  }
  return ops.calls();
}

// Checks what holds of every attempt: a commit that returned had the new files in place, and a
// case struck after it is counted.
void CheckAttempt(const Env& env, const Attempt& a, const std::string& name, int at, Tally& tally) {
  if (a.committed && !a.new_at_return)
    env.fail(name + ": the commit returned without the new files");
  if (a.committed && at > a.commit_calls) ++tally.in_cleanup;
}

bool IsUpdateMessage(const Folder& f, const std::string& message) {
  return message == msg::kStreamWriteError ||
         message == msg::Format(msg::kCannotCreateFile, f.path + kFirst) ||
         message == msg::Format(msg::kCannotCreateFile, f.path + kSecond);
}

}  // namespace

namespace {

// Fails the calls of an update as `mode` says, at each call in turn; the update must report
// success only with the new files in place, fail only with its own messages, and (with one
// failure, which is always undone or harmless) leave the old files when it fails. The next
// start's recovery must then settle the folder.
void RunFailing(const Env& env, bool hard_links, Mode mode) {
  const bool single = mode == Mode::kFailOne;
  for (const Start& start : kStarts) {
    Tally tally;
    const int calls = CountCalls(env, start, hard_links);
    for (int at = 1; at <= calls; ++at) {
      Folder f = MakeFolder(env, start);
      FaultyFileOps ops(env.native, mode, at, hard_links);
      const Attempt a = Update(f, ops, env.native);
      const std::string name =
          CaseName(start, hard_links, single ? "failing" : "failing from", at, ops, a);
      CheckAttempt(env, a, name, at, tally);
      if (a.outcome == Outcome::kSucceeded && !TargetsAre(env.native, f, f.new_state)) {
        env.fail(name + ": reported success without the new files");
      }
      if (a.outcome == Outcome::kFailed) {
        if (!IsUpdateMessage(f, a.message)) env.fail(name + ": unexpected message " + a.message);
        if (single && !TargetsAre(env.native, f, f.old_state)) {
          env.fail(name + ": failed, targets changed");
        }
      }
      CheckSettled(env, f, name, a.outcome == Outcome::kSucceeded, tally);
    }
    if (env.report) {
      env.report(std::string(start.name) + (hard_links ? ", hard links" : ", no hard links") +
                 (single ? ", each call fails: " : ", every change fails from each call on: ") +
                 tally.Describe());
    }
  }
}

}  // namespace

void RunFailEachCall(const Env& env, bool hard_links) {
  RunFailing(env, hard_links, Mode::kFailOne);
}

void RunFailFromEachCall(const Env& env, bool hard_links) {
  RunFailing(env, hard_links, Mode::kFailFrom);
}

namespace {

void RunStoppingAtEachCall(const Env& env, bool hard_links, Mode mode) {
  const char* what = mode == Mode::kPowerCutAt           ? "power cut at"
                     : mode == Mode::kPowerCutDamagingAt ? "power cut damaging a staged file at"
                                                         : "crash at";
  for (const Start& start : kStarts) {
    Tally tally;
    const int calls = CountCalls(env, start, hard_links);
    for (int at = 1; at <= calls; ++at) {
      // First the crash alone, then the same crash with the next start's recovery crashing at
      // each of its calls too.
      int recovery_calls = 0;
      for (int recovery_at = 0; recovery_at <= recovery_calls; ++recovery_at) {
        Folder f = MakeFolder(env, start);
        FaultyFileOps ops(env.native, mode, at, hard_links);
        const Attempt a = Update(f, ops, env.native);
        std::string name = CaseName(start, hard_links, what, at, ops, a);
        if (a.outcome != Outcome::kCrashed) env.fail(name + ": did not reach the crash");
        if (recovery_at == 0) CheckAttempt(env, a, name, at, tally);
        // Once the commit has returned, the user has been told the files are new: so they must
        // be, whatever the crash left of the cleanup.
        if (recovery_at == 0) {
          FaultyFileOps counting(env.native, Mode::kNone, 0, hard_links);
          Recover(f, counting);
          recovery_calls = counting.calls();
          // That recovery ran in full; start the same case again for the crashing ones.
          CheckSettled(env, f, name, a.committed, tally);
          continue;
        }
        FaultyFileOps crashing(env.native, mode, recovery_at, hard_links);
        if (Recover(f, crashing).has_value()) {
          env.fail(name + ": recovery did not reach its crash at call " +
                   std::to_string(recovery_at));
        }
        CheckSettled(env, f, name + ", recovery crash at call " + std::to_string(recovery_at),
                     a.committed, tally);
      }
    }
    if (env.report) {
      env.report(std::string(start.name) + (hard_links ? ", hard links" : ", no hard links") +
                 ", " + what + " each call (" + std::to_string(calls) +
                 " calls, recovery stopped at each of its own too): " + tally.Describe());
    }
  }
}

}  // namespace

void RunCrashAtEachCall(const Env& env, bool hard_links) {
  RunStoppingAtEachCall(env, hard_links, Mode::kCrashAt);
}

void RunPowerCutAtEachCall(const Env& env, bool hard_links) {
  RunStoppingAtEachCall(env, hard_links, Mode::kPowerCutAt);
}

void RunPowerCutDamagingAtEachCall(const Env& env, bool hard_links) {
  RunStoppingAtEachCall(env, hard_links, Mode::kPowerCutDamagingAt);
}

}  // namespace commit_tables
