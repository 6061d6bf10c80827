#pragma once
// The names that staged replacement gives its files beside a target, and the commit record
// that lists them (see files.h for the protocol).
//
// Record format (text, one line each, '\n'):
//   staged-files commit 2
//   <target> <staged> <backup> <length> <digest>   once per target, fields separated by one blank
//   end
// <target>, <staged> and <backup> are file names in the record's folder, with every byte below
// 0x21, 0x7F and '%' written as "%HH"; <backup> is "-" when the target did not exist. <length> is
// the staged file's size in bytes (decimal, no leading zeros) and <digest> the XXH3-128 of its
// bytes (32 lower-case hexadecimal digits, canonical form), so that recovery installs nothing
// but what was written. Nothing may follow "end".
//
// Records of format 1 (first line "staged-files commit 1", three fields a line, no length or
// digest) were written by earlier versions; they are still read, so that recovery can undo what
// such a version left.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/content_digest.h"

namespace plat::commit {

// One target of a commit: file names (no folder) in the record's folder.
struct Entry {
  std::string target;
  std::string staged;  // ".<target>.<hex>.tmp"
  std::string backup;  // ".<target>.<hex>.bak", or "" when the target did not exist
  // What the staged file holds: its length and digest. No digest in a record of format 1.
  std::uint64_t length = 0;
  std::optional<updater::Digest128> digest;
  bool operator==(const Entry&) const = default;
};

// The longest target name, in bytes, that its staged, backup and record names can be made from:
// those add at most 22 bytes, and a file system takes names of up to 255 bytes (or UTF-16 units,
// never more than the UTF-8 bytes). A longer target cannot be replaced.
inline constexpr std::size_t kMaxTargetName = 200;

// A staged file's or backup's name for `target` (at most kMaxTargetName bytes):
// ".<target>.<16 hex digits><suffix>", where `suffix` is ".tmp" or ".bak" and a fresh random
// number makes the name unlikely to be taken.
std::string FreshName(const std::string& target, const char* suffix);

// True when `name` has the form FreshName(target, suffix) gives.
bool IsFreshName(const std::string& name, const std::string& target, const char* suffix);

// The name of the record of a commit whose first target is `target` (at most kMaxTargetName
// bytes): ".<target>.commit".
std::string RecordName(const std::string& target);

// The record of `entries`: format 2 when every entry has a digest, format 1 when none has.
std::string FormatRecord(const std::vector<Entry>& entries);

// The entries of a record; nullopt for anything but a complete record in either format whose
// every target name is at most kMaxTargetName bytes, every staged and backup name one of ours
// for its target, with distinct targets.
std::optional<std::vector<Entry>> ParseRecord(const std::string& text);

}  // namespace plat::commit
