#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <spdlog/formatter.h>

namespace tarnwick {

// The category a record's target is written under: the rest of an activity
// target after its prefix, "system" for every other target.
std::string_view log_category(std::string_view target);

// Formats each record as one line:
// "{timestamp} [{level}] [{category}] {message}\n", the timestamp being the
// UTC time of formatting with milliseconds (2025-03-01T17:42:05.123Z).
class LineFormatter final : public spdlog::formatter {
 public:
  using Clock = std::chrono::system_clock::time_point (*)();

  LineFormatter() = default;
  // Tests fix the clock to get exact lines.
  explicit LineFormatter(Clock clock) : clock_(clock) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  Clock clock_ = &std::chrono::system_clock::now;
};

}  // namespace tarnwick
