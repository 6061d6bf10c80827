// The raw-data resources of a Linux executable: the packed payload containers that the build
// links into it, listed in a table that cmake/EmbedPayloads.cmake generates (the resources/
// target embedded_payloads, or a test's own).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/resources.h"

namespace plat::posix {

// One entry of the generated table: three pointers, as the assembler lays them out.
struct EmbeddedPayload {
  const char* name;  // NUL-terminated; null in the entry that ends the table
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

}  // namespace plat::posix

extern "C" const plat::posix::EmbeddedPayload updater_embedded_payloads[];

namespace plat {

// Names match exactly, as the headless backend's do.
std::optional<std::span<const std::uint8_t>> FindRawResource(const std::string& name) {
  for (const posix::EmbeddedPayload* p = updater_embedded_payloads; p->name != nullptr; ++p) {
    if (name == p->name) return std::span<const std::uint8_t>(p->begin, p->end);
  }
  return std::nullopt;
}

}  // namespace plat
