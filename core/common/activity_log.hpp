#pragma once

#include <string_view>

namespace tarnwick {

// The process-wide debug-logging switch: while it is off the activity
// emitters write nothing. It follows the ground station's debug_logging.
void set_debug_logging(bool on);
bool debug_logging_enabled();

// Activity lines, one emitter per category. Each checks the switch before
// doing anything else, so they cost nothing while it is off.
void log_ui(std::string_view message);
void log_tle(std::string_view message);
void log_tracking(std::string_view message);
void log_radio(std::string_view message);
void log_rotator(std::string_view message);

inline constexpr std::string_view activity_target_prefix = "tarnwick::activity::";

}  // namespace tarnwick
