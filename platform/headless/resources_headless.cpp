// The embedded resources of the headless backend: whatever the test put in with SetResource.

#include "platform/headless/headless_state.h"
#include "platform/resources.h"

namespace plat {

std::optional<std::span<const std::uint8_t>> FindRawResource(const std::string& name) {
  auto& state = headless::detail::GetState();
  auto it = state.resources.find(name);
  headless::detail::Log(headless::EventKind::ResourceLookup, name,
                        it == state.resources.end() ? "missing" : "found");
  if (it == state.resources.end()) return std::nullopt;
  return std::span<const std::uint8_t>(*it->second);
}

}  // namespace plat
