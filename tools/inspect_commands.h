#pragma once
// payloadtool's commands on a built updater executable (PE or ELF), which is read, never run.
// Like the other commands, each returns the exit code (0 success, 1 failure with a one-line
// reason on `err`) and never leaves an output half written.

#include <iosfwd>
#include <string>
#include <vector>

namespace tools {

// Lists the executable's payloads: where each lies, its container fields, compressed and
// decoded sizes, whether its body decodes cleanly and the SHA-256 of the decoded bytes.
// Returns 0 only when the executable carries DAT2 and OGG2 and every payload decodes to exactly
// its decoded length.
// With `json`, the same facts as one JSON object on `out` (file, kind "windows" / "linux",
// format, size, sha256, signed, signer, signature, signature_problem, chain_trusted,
// chain_problem, version, payloads with their container fields, sizes, digests, decodes and
// sound, digest_record, missing, ok; docs/maker-kit.md), with the same exit code.
// A PE file's Authenticode signature is checked (tools/signature_check.h): the signer is named
// only when it verifies, and the chain to a trusted root is reported on its own.
int Inspect(const std::string& exe_path, std::ostream& out, std::ostream& err, bool json = false);

// Decodes payload `name` of the executable into `out_path` ("-": to `out`), as the updater
// would write it.
// Writes the digest record (payload/payload_digest.h) of the containers given as NAME=CONTAINER,
// in that order, into `out_path`: each container decoded, its length and XXH3-128 digest.
int Digests(const std::string& out_path, const std::vector<std::string>& name_containers,
            std::ostream& err);

int Extract(const std::string& exe_path, const std::string& name, const std::string& out_path,
            std::ostream& out, std::ostream& err);

}  // namespace tools
