#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

enum class Axis : std::uint8_t { az = 0, el = 1 };

// "az" / "el", the JSON values.
std::string_view to_text(Axis axis);
std::optional<Axis> axis_from_text(std::string_view text);
// "Az" / "El", as shown inside messages.
std::string_view display_name(Axis axis);

}  // namespace tarnwick
