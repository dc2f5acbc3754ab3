/*
 * Converts Axis to and from its JSON text and display name; parsing is case-sensitive, so "AZ"
 * gives nothing.
 */
#include "positioner/axis.hpp"

namespace tarnwick {

std::string_view to_text(Axis axis) {
  return axis == Axis::az ? "az" : "el";
}

std::optional<Axis> axis_from_text(std::string_view text) {
  if (text == "az") {
    return Axis::az;
  }
  if (text == "el") {
    return Axis::el;
  }
  return std::nullopt;
}

std::string_view display_name(Axis axis) {
  return axis == Axis::az ? "Az" : "El";
}

}  // namespace tarnwick
