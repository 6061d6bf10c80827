#pragma once
// The raw-data resources embedded in the executable.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plat {

// The bytes of the raw-data resource `name` of this executable, or nullopt when it has none.
// The bytes stay valid for the life of the process.
std::optional<std::span<const std::uint8_t>> FindRawResource(const std::string& name);

}  // namespace plat
