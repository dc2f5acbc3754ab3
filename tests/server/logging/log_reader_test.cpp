/*
 * Checks the log reader's parts: splitting text into lines, parsing each line into timestamp,
 * level, tag and message, writing a line as JSON, and reading the newest lines from the log file
 * under a temporary home. The parse cases fix the accepted shape: a timestamp, one space, a
 * bracketed level, one space, a bracketed tag, then an optional message after one space. Any other
 * line becomes a whole-line INFO message tagged system, with an empty timestamp. The file cases
 * show that the rotated file's lines are not returned.
 */
#include "logging/log_reader.hpp"

#include <gtest/gtest.h>

#include "logging/setup.hpp"
#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

// A trailing line feed ends the last line and does not start an empty one. So "a\n" and "a" both
// give one line, "\n" gives one empty line, and "" gives none.
TEST(LogReader, SplitsLinesAtLineFeeds) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\rb\r", {"a\rb\r"}},  // only a carriage return before a line feed is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_log_lines(c.text), c.lines) << c.text;
  }
}

// Any number of brackets around the level and tag are stripped, as "[[ERROR]]" shows. Only the
// single space after the tag is removed, so " two  blanks " keeps its leading blank.
TEST(LogReader, ParsesLinesAndKeepsForeignLinesWhole) {
  struct Case {
    std::string_view line;
    LogLine parsed;
  };
  // A line without a tag, with two spaces after the timestamp, or with an unclosed bracket falls
  // back to being the message in full.
  const Case cases[] = {
      {"2025-03-01T17:42:05.123Z [WARN] [system] bind failed: in use",
       {"2025-03-01T17:42:05.123Z", "WARN", "system", "bind failed: in use"}},
      {"t [INFO] [radio]  two  blanks ", {"t", "INFO", "radio", " two  blanks "}},
      {"t [INFO] [ui]", {"t", "INFO", "ui", ""}},
      {"t [[ERROR]] [[tle]]]", {"t", "ERROR", "tle", ""}},
      {"t [] [ui] m", {"t", "", "ui", "m"}},
      // not of the shape: the whole line is the message
      {"plain text from an older version",
       {"", "INFO", "system", "plain text from an older version"}},
      {"t [INFO] radio m", {"", "INFO", "system", "t [INFO] radio m"}},
      {"t [INFO]", {"", "INFO", "system", "t [INFO]"}},
      {"t  [INFO] [ui] m", {"", "INFO", "system", "t  [INFO] [ui] m"}},
      {"t [INFO [ui] m", {"", "INFO", "system", "t [INFO [ui] m"}},
      {"", {"", "INFO", "system", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_log_line(c.line), c.parsed) << c.line;
  }
}

// The keys come out in alphabetical order, and the quotes inside the message are escaped on the
// wire.
TEST(LogReader, LineToJson) {
  EXPECT_EQ(json::to_wire(to_json(LogLine{"t", "WARN", "radio", "m \"q\""})),
            R"({"level":"WARN","message":"m \"q\"","tag":"radio","timestamp":"t"})");
}

using RecentLogLines = testing::TempHomeTest;

// CRLF endings are dropped, and a line that does not parse still counts as a line. The rotated
// file's "rotated" line never appears, even with a limit of 1000. A limit of 2 keeps the last two
// lines, oldest first, and a limit of 0 gives nothing.
TEST_F(RecentLogLines, KeepsTheLastLinesOldestFirst) {
  // With no log file the result is an empty list, not an error.
  EXPECT_TRUE(recent_log_lines(10).empty());  // no file yet
  testing::write_text_file(logs() / "tarnwick.log",
                           "a [INFO] [ui] 1\r\nb [WARN] [radio] 2\r\nforeign\r\n");
  testing::write_text_file(logs() / "tarnwick.log.1", "x [INFO] [ui] rotated\n");

  const LogLine one{"a", "INFO", "ui", "1"};
  const LogLine two{"b", "WARN", "radio", "2"};
  const LogLine three{"", "INFO", "system", "foreign"};
  struct Case {
    std::size_t limit;
    std::vector<LogLine> lines;
  };
  const Case cases[] = {
      {0, {}},
      {2, {two, three}},
      {3, {one, two, three}},
      {1000, {one, two, three}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recent_log_lines(c.limit), c.lines) << c.limit;
  }
}

// The error text joins a fixed prefix, the full path and the system's message for the missing
// file.
TEST_F(RecentLogLines, ReadFailureNamesThePath) {
  auto text = read_log_file();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "could not read log file (" + log_file_path() + "): No such file or directory");
}

}  // namespace
}  // namespace tarnwick
