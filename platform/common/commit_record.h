#pragma once
// The names that staged replacement gives its files beside a target, and the commit record
// that lists them (see files.h for the protocol).
//
// Record format (text, one line each, '\n'):
//   staged-files commit 1
//   <target> <staged> <backup>        once per target, the three fields separated by one blank
//   end
// Each field is a file name in the record's folder, with every byte below 0x21, 0x7F and '%'
// written as "%HH"; <backup> is "-" when the target did not exist. Nothing may follow "end".

#include <optional>
#include <string>
#include <vector>

namespace plat::commit {

// One target of a commit: file names (no folder) in the record's folder.
struct Entry {
  std::string target;
  std::string staged;  // ".<target>.<hex>.tmp"
  std::string backup;  // ".<target>.<hex>.bak", or "" when the target did not exist
  bool operator==(const Entry&) const = default;
};

// A staged file's or backup's name for `target`: ".<target>.<16 hex digits><suffix>", where
// `suffix` is ".tmp" or ".bak" and a fresh random number makes the name unlikely to be taken.
std::string FreshName(const std::string& target, const char* suffix);

// True when `name` has the form FreshName(target, suffix) gives.
bool IsFreshName(const std::string& name, const std::string& target, const char* suffix);

// The name of the record of a commit whose first target is `target`: ".<target>.commit".
std::string RecordName(const std::string& target);

std::string FormatRecord(const std::vector<Entry>& entries);

// The entries of a record; nullopt for anything but a complete record in the format above
// whose every staged and backup name is one of ours for its target, with distinct targets.
std::optional<std::vector<Entry>> ParseRecord(const std::string& text);

}  // namespace plat::commit
