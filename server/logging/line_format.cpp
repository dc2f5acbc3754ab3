/*
 * An spdlog formatter that writes each record as one line. It stamps the line from its own clock,
 * names the level on the station's scale, and turns the logger name into a category. The clock is
 * a plain function pointer so tests can fix it, and clone carries it over.
 */
#include "logging/line_format.hpp"

#include <iterator>

#include <fmt/format.h>

#include "common/activity_log.hpp"

namespace tarnwick {

namespace {

// Levels through WARN map one to one; error, critical and any other level print as ERROR.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      // The station knows no level above ERROR; critical records are errors.
      return "ERROR";
  }
}

}  // namespace

std::string_view log_category(std::string_view target) {
  if (target.starts_with(activity_target_prefix)) {
    // An activity target gives its remainder after the prefix, e.g. prefix followed by "radio"
    // gives "radio".
    return target.substr(activity_target_prefix.size());
  }
  return "system";
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  using namespace std::chrono;
  // Floors to milliseconds, then splits into a day and the time within it; system_clock counts
  // from the Unix epoch, so the date is UTC.
  const auto now_ms = floor<milliseconds>(clock_());
  const auto day = floor<days>(now_ms);
  const year_month_day date{day};
  // hh_mm_ss over a millisecond duration gives subseconds in milliseconds, printed as three
  // digits.
  const hh_mm_ss time{now_ms - day};
  // The logger's name serves as the record's target.
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  const std::string_view message(msg.payload.data(), msg.payload.size());
  fmt::format_to(std::back_inserter(dest),
                 "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z [{}] [{}] {}\n",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                 time.seconds().count(), time.subseconds().count(), level_name(msg.level),
                 log_category(target), message);
}

// The clone keeps the clock, so a fixed test clock survives spdlog's copying.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(clock_);
}

}  // namespace tarnwick
