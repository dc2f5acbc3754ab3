#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace tarnwick {

// One line of the log file read back.
struct LogLine {
  std::string timestamp;
  std::string level;
  std::string tag;  // the category
  std::string message;

  bool operator==(const LogLine&) const = default;
};

// {"timestamp", "level", "tag", "message"}
json::Json to_json(const LogLine& line);

// The lines of a log text: split at line feeds, a carriage return before a
// line feed dropped, no empty line after a final line feed.
std::vector<std::string_view> split_log_lines(std::string_view text);

// "{timestamp} [{level}] [{category}] {message}"; any line not of that shape
// becomes an INFO line of category system with the whole line as message.
LogLine parse_log_line(std::string_view line);

// The whole current log file, or "could not read log file ({path}): {error}".
Result<std::string> read_log_file();

// The last `limit` lines of the current log file, oldest first; none when the
// file cannot be read. Rotated files are not read.
std::vector<LogLine> recent_log_lines(std::size_t limit);

}  // namespace tarnwick
