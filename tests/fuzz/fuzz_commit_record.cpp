// Reads arbitrary bytes as a commit record (a file found in the game folder, so outside input).
// The parser must either refuse it or return entries that the recovery may act on safely: plain
// names with our staged and backup names for each target, targets distinct. Whatever it accepts
// must come back unchanged through FormatRecord and ParseRecord again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/common/commit_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto entries = plat::commit::ParseRecord(text);
  if (!entries) return 0;
  std::set<std::string> targets;
  for (const plat::commit::Entry& e : *entries) {
    if (e.target.empty() || e.target == "." || e.target == ".." ||
        e.target.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) {
      std::abort();  // a name that reaches out of the folder
    }
    if (!plat::commit::IsFreshName(e.staged, e.target, ".tmp") ||
        (!e.backup.empty() && !plat::commit::IsFreshName(e.backup, e.target, ".bak")) ||
        !targets.insert(e.target).second) {
      std::abort();
    }
  }
  if (plat::commit::ParseRecord(plat::commit::FormatRecord(*entries)) != entries) std::abort();
  return 0;
}
