#pragma once
// payloadtool's commands on a built updater executable (PE or ELF), which is read, never run.
// Like the other commands, each returns the exit code (0 success, 1 failure with a one-line
// reason on `err`) and never leaves an output half written.

#include <iosfwd>
#include <string>

namespace tools {

// Lists the executable's payloads: where each lies, its container fields, compressed and
// decoded sizes, whether its body decodes cleanly and the SHA-256 of the decoded bytes.
// Returns 0 only when the executable carries DAT2 and OGG2 and every payload decodes to exactly
// its decoded length.
int Inspect(const std::string& exe_path, std::ostream& out, std::ostream& err);

// Decodes payload `name` of the executable into `out_path` ("-": to `out`), as the updater
// would write it.
int Extract(const std::string& exe_path, const std::string& name, const std::string& out_path,
            std::ostream& out, std::ostream& err);

}  // namespace tools
