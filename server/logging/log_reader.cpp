/*
 * Reads the current log file back and turns it into structured lines. read_log_file loads the
 * whole file through read_whole, split_log_lines cuts that text into views, and parse_log_line
 * maps each view to a LogLine. recent_log_lines chains the three and keeps only the tail. The
 * views point into the loaded string, so they have to be parsed while that string is still alive.
 */
#include "logging/log_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "logging/setup.hpp"

namespace tarnwick {

namespace {

// A level or category token: "[...]"; stored without its brackets.
bool unbracket(std::string_view token, std::string& out) {
  if (token.empty() || !token.starts_with('[') || !token.ends_with(']')) {
    return false;
  }
  // Every leading '[' and trailing ']' is stripped, so "[[INFO]]" gives "INFO". "[]" passes the
  // bracket test but leaves nothing, and gives an empty string.
  token.remove_prefix(std::min(token.find_first_not_of('['), token.size()));
  const auto last = token.find_last_not_of(']');
  // npos means only ']' characters were left after the prefix was removed.
  token = last == std::string_view::npos ? std::string_view{} : token.substr(0, last + 1);
  out.assign(token);
  return true;
}

Result<std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(std::generic_category().message(errno));
  }
  std::string text;
  char buffer[65536];
  // A return of 0 is end of file. EINTR is retried, and any other error ends the read with the
  // system's message.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // errno is saved before close(), which may overwrite it.
      const int error = errno;
      ::close(fd);
      return fail(std::generic_category().message(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

json::Json to_json(const LogLine& line) {
  return {{"timestamp", line.timestamp},
          {"level", line.level},
          {"tag", line.tag},
          {"message", line.message}};
}

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // For "a\r\nb\n" this gives "a" and "b", with no empty line after the final line feed.
    // "a\n\nb" keeps the empty middle line.
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A last line without a line feed is kept as it is, including a trailing '\r'.
    if (end == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

LogLine parse_log_line(std::string_view line) {
  std::string_view pieces[4];
  std::size_t count = 0;
  std::string_view rest = line;
  // Splits at most three blanks, so "12:00:01 [WARN] [net] link lost" gives four pieces, and the
  // message keeps its own blanks. Doubled blanks make empty pieces, which then fail unbracket.
  while (count < 3) {
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      break;
    }
    pieces[count++] = rest.substr(0, blank);
    rest.remove_prefix(blank + 1);
  }
  pieces[count++] = rest;

  LogLine parsed;
  // count < 3 means the line has fewer than two blanks. The first piece is taken as the timestamp
  // without any check.
  if (count < 3 || !unbracket(pieces[1], parsed.level) || !unbracket(pieces[2], parsed.tag)) {
    // Fallback for any malformed line: the timestamp is empty and the whole raw line becomes the
    // message.
    return {"", "INFO", "system", std::string(line)};
  }
  parsed.timestamp.assign(pieces[0]);
  // "t [INFO] [x]" stops with count 3, so the message is empty.
  parsed.message.assign(count == 4 ? pieces[3] : std::string_view{});
  return parsed;
}

Result<std::string> read_log_file() {
  const auto path = log_file_path();
  auto text = read_whole(path);
  if (!text) {
    return fail("could not read log file (" + path + "): " + text.error());
  }
  return text;
}

std::vector<LogLine> recent_log_lines(std::size_t limit) {
  // A read failure gives empty text and so an empty result.
  const auto text = read_log_file().value_or(std::string{});
  const auto lines = split_log_lines(text);
  const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  std::vector<LogLine> parsed;
  parsed.reserve(lines.size() - first);
  for (std::size_t i = first; i < lines.size(); ++i) {
    parsed.push_back(parse_log_line(lines[i]));
  }
  return parsed;
}

}  // namespace tarnwick
