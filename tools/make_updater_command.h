#pragma once
// payloadtool make-updater: an updater made from a prebuilt stub (the Windows updater without
// payloads) and the two files it is to install, with no compiler.

#include <iosfwd>
#include <optional>
#include <string>

#include "pe/version_resource.h"

namespace tools {

struct MakeUpdaterOptions {
  std::string stub;
  std::string dat2;
  std::string ogg2;
  std::string out;
  std::optional<pe::Version> version;  // the file and product version to set, X.Y.Z.0
  bool allow_empty = false;            // an empty --dat2 or --ogg2 is meant: it empties that file
};

// "X.Y.Z", three numbers from 0 to 65535 without leading zeros; nullopt otherwise.
std::optional<pe::Version> ParseVersion(const std::string& text);

// Refuses an empty file unless `allow_empty`: the updater would make every customer's file
// empty. Packs both files (the smallest body, with pack's progress output on `err`), writes them
// into the stub's resources as RCDATA DAT2 and OGG2 with their digest record DIGESTS (replacing any
// there), sets the version when asked, and reads the result back as `inspect` does: each
// payload must decode to exactly its file and match the digest record. Only then is `out`
// written, completely or not at all. Returns the exit code (1 with a one-line reason on `err`).
int MakeUpdater(const MakeUpdaterOptions& options, std::ostream& err);

}  // namespace tools
