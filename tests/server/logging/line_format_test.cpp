/*
 * Tests LineFormatter, an spdlog formatter that writes each record as a UTC timestamp with
 * milliseconds, an upper-case level, a bracketed category and the message. A fixed clock is passed
 * to the constructor, so every line's timestamp is known in advance. The local helpers build an
 * spdlog log_msg, format it into a memory buffer and return the text.
 */
#include "logging/line_format.hpp"

#include <gtest/gtest.h>

#include <spdlog/details/log_msg.h>

namespace tarnwick {
namespace {

std::chrono::system_clock::time_point at_us(std::int64_t us) {
  return std::chrono::system_clock::time_point(std::chrono::microseconds(us));
}

// The target becomes the log_msg's logger name, which is where the category is read from; the
// formatter is taken by value, so each call formats with its own copy.
std::string format(LineFormatter formatter, std::string_view target,
                   spdlog::level::level_enum level, std::string_view message) {
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(message.data(), message.size()));
  spdlog::memory_buf_t out;
  formatter.format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LineFormat, WritesTimestampLevelCategoryAndMessage) {
  // 2025-03-01T17:42:05.123999Z
  LineFormatter formatter([] { return at_us(1'740'850'925'123'999); });
  struct Case {
    std::string_view target;
    spdlog::level::level_enum level;
    std::string_view message;
    std::string_view line;
  };
  // The category comes from the logger name: only an exact "tarnwick::activity::" prefix yields
  // its last part, as in [radio]. Any other name, including an empty one, one missing the second
  // "::" or one prefixed by "app::", becomes [system], and critical prints as ERROR. The message
  // is copied verbatim, with its newline, braces and brackets, and a single newline ends the line.
  const Case cases[] = {
      {"tarnwick_server", spdlog::level::warn, "bind ok",
       "2025-03-01T17:42:05.123Z [WARN] [system] bind ok\n"},
      {"tarnwick_server::ws", spdlog::level::err, "closed", "[ERROR] [system] closed\n"},
      {"", spdlog::level::critical, "fatal", "[ERROR] [system] fatal\n"},
      {"tarnwick::activity::radio", spdlog::level::info, "TX FE FE A2",
       "[INFO] [radio] TX FE FE A2\n"},
      {"tarnwick::activity::rotator", spdlog::level::debug, "x", "[DEBUG] [rotator] x\n"},
      {"tarnwick::activity::ui", spdlog::level::trace, "x", "[TRACE] [ui] x\n"},
      {"tarnwick::activityui", spdlog::level::info, "x", "[INFO] [system] x\n"},
      {"app::tarnwick::activity::ui", spdlog::level::info, "x", "[INFO] [system] x\n"},
      {"tarnwick_server", spdlog::level::info, "two\nlines {} [x]",
       "[INFO] [system] two\nlines {} [x]\n"},
  };
  for (const auto& c : cases) {
    const auto line = format(formatter, c.target, c.level, c.message);
    // Rows give only the tail after the timestamp, and every line is also checked to start with
    // the same fixed timestamp.
    EXPECT_TRUE(line.ends_with(c.line)) << line;
    EXPECT_TRUE(line.starts_with("2025-03-01T17:42:05.123Z [")) << line;
  }
}

// The sub-millisecond digits are cut, not rounded: .999999 prints as .999. The clone must keep the
// injected clock, so formatting through it gives the identical line.
TEST(LineFormat, TimestampIsUtcTruncatedToMilliseconds) {
  // 1999-12-31T23:59:59.999999Z must not round into the next year.
  LineFormatter formatter([] { return at_us(946'684'799'999'999); });
  EXPECT_EQ(format(formatter, "t", spdlog::level::info, "m"),
            "1999-12-31T23:59:59.999Z [INFO] [system] m\n");
  auto copy = formatter.clone();
  spdlog::details::log_msg msg("t", spdlog::level::info, "m");
  spdlog::memory_buf_t out;
  copy->format(msg, out);
  EXPECT_EQ(std::string(out.data(), out.size()), "1999-12-31T23:59:59.999Z [INFO] [system] m\n");
}

}  // namespace
}  // namespace tarnwick
