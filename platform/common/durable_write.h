#pragma once
// Writing one whole file so that a crash or a power cut leaves either its old contents or its
// new ones, never a mix: the rule for the commit record of staged replacement (files.h) and for
// any small file a backend keeps whole, such as the INI settings store. Over FileOps, so every
// OS shares it and a test can fail any step.

#include <string>

#include "platform/file_ops.h"

namespace plat {

// How many fresh names are tried for one new file before giving up: a random name is taken only
// by a leftover or another run's file, so more than a few tries means something else is wrong.
constexpr int kFreshNameAttempts = 100;

// Creates a new file named `folder` + commit::FreshName(name, suffix) through
// ops.CreateExclusive (with `like`), trying fresh names while they are taken. kOk with *file
// open and *path its name, or the failure (a name is still taken after every attempt: kExists).
FileOps::Status CreateFresh(FileOps& ops, const std::string& folder, const std::string& name,
                            const char* suffix, const std::string& like, FileOps::Handle* file,
                            std::string* path);

// Replaces `folder` + `name` (or creates it) with `contents`, durably: writes them to a new file
// `folder` + commit::FreshName(temp_for, ".tmp") created like the file `like` (see
// FileOps::CreateExclusive; "" for a file like no other), flushes it, renames it over `folder` +
// `name` and syncs the folder. `folder` ends with its separator, or is "" for the working folder.
// A failure before the rename removes the temporary and leaves `name` as it was; a failure of the
// final folder sync comes after the rename, when the file already holds `contents` but may lose
// them to a power cut. Either failure is returned with its path.
FileOps::Status WriteDurably(FileOps& ops, const std::string& folder, const std::string& temp_for,
                             const std::string& name, const std::string& like,
                             const std::string& contents);

}  // namespace plat
