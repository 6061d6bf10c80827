// The raw-data resources of the Linux executable: the packed payload containers, put into
// .rodata by the linker (see cmake/EmbedPayloads.cmake, which defines these symbols).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/resources.h"

extern "C" {
extern const std::uint8_t updater_payload_DAT2_start[];
extern const std::uint8_t updater_payload_DAT2_end[];
extern const std::uint8_t updater_payload_OGG2_start[];
extern const std::uint8_t updater_payload_OGG2_end[];
}

namespace plat {
namespace {

struct EmbeddedResource {
  const char* name;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

const std::array<EmbeddedResource, 2> kResources{{
    {"DAT2", updater_payload_DAT2_start, updater_payload_DAT2_end},
    {"OGG2", updater_payload_OGG2_start, updater_payload_OGG2_end},
}};

}  // namespace

// Names match exactly, as the headless backend's do.
std::optional<std::span<const std::uint8_t>> FindRawResource(const std::string& name) {
  for (const auto& r : kResources) {
    if (name == r.name) return std::span<const std::uint8_t>(r.begin, r.end);
  }
  return std::nullopt;
}

}  // namespace plat
