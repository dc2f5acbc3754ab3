/*
 * Sends activity messages to one logger per category behind a single process-wide atomic switch.
 * Each log_* function passes its category's target name to emit, which returns at once while the
 * switch is off and otherwise logs the message through log_quote with max_activity_line_bytes.
 */
#include "common/activity_log.hpp"

#include <atomic>

#include "common/log.hpp"

namespace tarnwick {

namespace {

std::atomic<bool> switch_on{false};
constexpr std::size_t max_activity_line_bytes = 2000;

void emit(const char* target, std::string_view message) {
  if (!switch_on.load(std::memory_order_relaxed)) {
    return;
  }
  // Activity lines quote names and texts the operator's clients sent.
  logger_for(target)->info("{}", log_quote(message, max_activity_line_bytes));
}

}  // namespace

void set_debug_logging(bool on) {
  // Relaxed ordering is enough because the flag guards no other data.
  switch_on.store(on, std::memory_order_relaxed);
}
bool debug_logging_enabled() {
  return switch_on.load(std::memory_order_relaxed);
}

void log_ui(std::string_view m) {
  emit("tarnwick::activity::ui", m);
}
void log_tle(std::string_view m) {
  emit("tarnwick::activity::tle", m);
}
void log_tracking(std::string_view m) {
  emit("tarnwick::activity::tracking", m);
}
void log_radio(std::string_view m) {
  emit("tarnwick::activity::radio", m);
}
void log_rotator(std::string_view m) {
  emit("tarnwick::activity::rotator", m);
}

}  // namespace tarnwick
