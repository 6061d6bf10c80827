#pragma once
// Tables of faults and crashes struck at every file operation of an update of two files, each
// followed by the recovery that the next start runs; after it both files must be old or both
// new, byte for byte, with nothing of ours left in the folder. Written over FileOps alone, so
// that the same tables run on every OS (Linux under GoogleTest, Windows under Wine).

#include <functional>
#include <string>

#include "platform/file_ops.h"

namespace commit_tables {

struct Env {
  plat::FileOps& native;
  // A new, empty folder for one case, as a path ending with its separator.
  std::function<std::string()> new_folder;
  // Reports one failed check.
  std::function<void(const std::string&)> fail;
  // Optional: one line per table and start, saying how its cases ended.
  std::function<void(const std::string&)> report = {};
};

// Each call of an update fails in turn, the others work.
void RunFailEachCall(const Env& env, bool hard_links);
// From each call of an update on, every call that would change the disk fails (the file system
// turns read-only), so undoing fails too.
void RunFailFromEachCall(const Env& env, bool hard_links);
// The update stops dead at each call in turn; so does the recovery after it, at each of its
// own calls, before a last recovery runs in full.
void RunCrashAtEachCall(const Env& env, bool hard_links);
// The same with the power cut at each call instead: the disk keeps only what had been made
// durable (FaultyFileOps::Mode::kPowerCutAt), for the update and for each recovery after it.
void RunPowerCutAtEachCall(const Env& env, bool hard_links);
// The same, with every staged file the power cut leaves damaged (one byte changed): recovery
// must never install it.
void RunPowerCutDamagingAtEachCall(const Env& env, bool hard_links);

}  // namespace commit_tables
