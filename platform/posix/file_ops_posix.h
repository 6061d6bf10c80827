#pragma once
// File operations of this OS that read and create files by rules of their own, for POSIX code
// whose files are not handled as NativeFileOps() handles staged files: the INI settings store,
// whose file holds the user's paths and is theirs alone, and may be a symbolic link that a
// dotfile manager put there. Every call the rules do not name is NativeFileOps()'s.

#include <sys/types.h>

#include <memory>
#include <optional>

#include "platform/file_ops.h"

namespace plat {

// How ReadSmallFile reads and CreateExclusive makes a new file. The defaults are
// NativeFileOps()'s own.
struct PosixFileRules {
  // ReadSmallFile follows a symbolic link at `path` and reads the file it leads to (a link that
  // leads nowhere is kNotFound). Off: a link fails.
  bool read_through_links = false;
  // The permission bits of a new file. It is opened with them (less the umask), so it is never
  // more open than they allow, not even before its bits are set: a descriptor opened then would
  // read what is written later. When `like` names no file the bits are then set to exactly
  // these, whatever the umask. Unset: 0666 less the umask.
  std::optional<mode_t> new_file_mode;
  // When `like` names a file of another owner or group, the new file is given them too (before
  // its bits, which a change of owner may clear), as far as this user may: only root may give a
  // file away, and a failure leaves the new file this user's. Off: the new file is this user's.
  bool keep_owner = false;
};

// File operations that read and create files by `rules`; otherwise as NativeFileOps().
std::unique_ptr<FileOps> MakePosixFileOps(const PosixFileRules& rules);

}  // namespace plat
