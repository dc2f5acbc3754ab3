/*
 * Each lookup is a linear scan of mode_table: by enumerator to reach a row and its names, or by
 * exact wire text to parse one, where an unknown or differently cased text gives nullopt.
 */
#include "radio/mode.hpp"

namespace tarnwick {

const ModeInfo& mode_info(Mode mode) {
  for (const auto& info : mode_table) {
    if (info.mode == mode) {
      return info;
    }
  }
  return mode_table.front();  // unreachable: every enumerator has a row
}

std::string_view to_text(Mode mode) {
  return mode_info(mode).wire_text;
}

std::string_view log_name(Mode mode) {
  return mode_info(mode).log_name;
}

std::optional<Mode> mode_from_text(std::string_view text) {
  for (const auto& info : mode_table) {
    if (info.wire_text == text) {
      return info.mode;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick
