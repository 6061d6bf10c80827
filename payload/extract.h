#pragma once
// Turning embedded payloads into files, all or nothing.
//
// Each payload is decoded into a temporary file beside its target and flushed to disk; only
// when every payload has decoded completely are the targets replaced. Whatever fails, at any
// step, every target is left exactly as it was (its old bytes, or still absent) and no
// temporary file remains.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "payload/streams.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace payload {

// Finds an embedded payload by name; nullopt when the executable has none of that name.
using ResourceLookup =
    std::function<std::optional<std::span<const std::uint8_t>>(const std::string& name)>;

class StagedUpdate {
 public:
  // Every staged file is written and committed through `ops`, which must outlive this object
  // and the cleanup that Commit returns; StageAll calls it from several threads at once.
  explicit StagedUpdate(ResourceLookup lookup, plat::FileOps& ops = plat::NativeFileOps());
  ~StagedUpdate();  // discards every staged file that was not committed
  StagedUpdate(const StagedUpdate&) = delete;
  StagedUpdate& operator=(const StagedUpdate&) = delete;

  // Decodes payload `resource_name` into a temporary file beside `target_path`. The target is
  // not touched. Fails with msg::kResourceNotFound (the name) before any file is created, with
  // msg::kCannotCreateFile (`target_path` exactly as passed) when the target may not be replaced
  // or the file cannot be created there, and with the decoder's messages for a short, corrupt
  // or unwritable payload.
  //
  // The decoded bytes must have the length and digest that the executable's digest record
  // (kDigestResourceName, payload/payload_digest.h) gives for `resource_name`, or the payload is
  // corrupt (msg::kPayloadCorruptNamed with the payload's name) and its staged file is
  // discarded. A record that is missing, not sound, or does not list `resource_name` fails with
  // msg::kPayloadCorruptNamed naming the record, before any file is created: nothing is ever
  // installed unchecked.
  void Stage(const std::string& resource_name, const std::string& target_path);

  // One payload of StageAll: its resource and its target.
  struct Request {
    std::string resource_name;
    std::string target_path;
  };

  // Stages every request as Stage would, in order, with the same outcome: on success every
  // payload is staged; on failure the call fails with the message of the first request, in
  // order, that fails (a missing resource, a file that cannot be created, a short, corrupt or
  // unwritable payload, decoded bytes that differ from the digest record), the requests before it
  // stay staged and nothing of the ones after it is kept. Every resource is looked up first, on the
  // calling thread. The payloads are decoded at once, each on a thread of its own, when `threads`
  // (0: as many as there are processors) is more than 1; otherwise one after another. A failure
  // makes the payloads after it stop at their next write. The digest record is read and checked as
  // Stage does, before any file is created; when the first request's resource is missing, that is
  // what fails (an executable without payloads, the maker's stub, has no record either).
  //
  // With `progress`, before any payload is decoded progress->total is set to the sum of the
  // decoded lengths that the payloads' container headers give (0 for a resource too short to
  // hold one), and each write of decoded bytes into a staged file, once it has succeeded, adds
  // its byte count to progress->done (which the caller starts at 0). Both may be read from any
  // thread meanwhile. On success done has grown by exactly total; a failure stops it short.
  void StageAll(std::span<const Request> requests, unsigned threads = 0,
                plat::Progress* progress = nullptr);

  // The same for a payload read from `source` (a file, say) instead of an embedded resource;
  // `payload_name` names it in the corrupt-payload message. No digest is checked (payloadtool's
  // unpack: a file of the maker's, not an update). The payload is
  // read as the decoder asks for it, so it is never held twice in memory.
  void StageFrom(ByteSource& source, const std::string& payload_name,
                 const std::string& target_path);

  // Replaces every target by its staged file (plat::CommitStagedFiles). On failure every target
  // is as it was before. On success every target is new and on the disk when it returns; the
  // old files' backups and the commit record are removed by the returned cleanup, which the
  // caller may run later (see plat::CommitCleanup), or at once by ignoring it.
  plat::CommitCleanup Commit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace payload
