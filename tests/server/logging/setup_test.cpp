/*
 * Checks the process-wide logging set-up. Loggers made before or after set-up write records at
 * info and above to the log file under the cache home. The radio, ui and rotator helpers write
 * only while the debug switch is on. When the file cannot be opened, set-up warns on standard
 * error and logs to standard output, and the log page answers 404 with the read error. A second
 * set-up only warns.
 */
#include "logging/setup.hpp"

#include <regex>

#include <gtest/gtest.h>

#include <unistd.h>

#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "logging/log_page.hpp"
#include "logging/log_reader.hpp"
#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

// The set-up changes the process-wide logger once for good: the fallback
// runs in a child process (death tests run first), the rest in one test.
using LoggingSetupDeathTest = testing::TempHomeTest;
using LoggingSetupTest = testing::TempHomeTest;

// A regular file where the cache folder should be makes the logs folder impossible to create,
// giving "Not a directory". Inside the child, standard output is pointed at standard error, so the
// death-test pattern sees both the warning and the fallback record.
TEST_F(LoggingSetupDeathTest, FallsBackToStandardOutputWhenTheFileCannotBeOpened) {
  testing::write_text_file(cache(), "a file where the cache folder should be");
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        setup_logging();
        logger_for("tarnwick_server")->warn("still logged");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^warning: could not open log file [^\n]*/tarnwick/logs/tarnwick.log: Not a directory "
      "\\(falling back to stdout\\)\n"
      "[0-9-]+T[0-9:.]+Z \\[WARN\\] \\[system\\] still logged\n$");

  // The same file blocks the cache folder in this process, so reading the log for the page fails
  // the same way and names the path.
  const auto page = log_page_response();
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(page.body, "could not read log file (" + log_file_path() + "): Not a directory");
}

// The file's lines with each record's timestamp checked and removed.
std::vector<std::string> without_timestamps(const std::string& text) {
  // The pattern is anchored and only its first match is replaced, so a continuation line with no
  // stamp passes through unchanged.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
  std::vector<std::string> lines;
  for (auto line : split_log_lines(text)) {
    lines.push_back(std::regex_replace(std::string(line), stamp, "[stamp] ",
                                       std::regex_constants::format_first_only));
  }
  return lines;
}

// A logger made before set-up at trace level still writes only info and above afterwards. A
// message containing a line feed is written as two lines, with no stamp on the second.
TEST_F(LoggingSetupTest, SendsEveryTargetToTheFileAtInfoAndAbove) {
  auto early = logger_for("tarnwick_server::early");
  early->set_level(spdlog::level::trace);

  ::testing::internal::CaptureStderr();
  setup_logging();
  // A successful set-up prints nothing on standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log_file_path(), (logs() / "tarnwick.log").string());

  logger_for("tarnwick_server")->warn("listening on {}", "0.0.0.0:7878");
  early->info("made before set-up");
  early->debug("dropped");
  spdlog::error("default logger\nsecond line");
  logger_for("tarnwick_server::late")->debug("dropped");
  // The activity helpers write nothing until the debug switch is on. While it is on, their records
  // appear at INFO under their own tag, but a trace record through an activity logger is still
  // dropped.
  log_radio("not written: switch off");
  set_debug_logging(true);
  log_radio("TX FE FE A2 E0");
  log_ui("set_mission_status");
  logger_for("tarnwick::activity::tle")->trace("dropped");
  set_debug_logging(false);
  log_rotator("not written: switch off");

  ::testing::internal::CaptureStderr();
  // The refused second set-up leaves the installed logger working, as the last expected line
  // shows.
  setup_logging();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: logging setup failed: the process logger is already installed\n");
  logger_for("tarnwick_server")->info("after the second set-up");

  const std::vector<std::string> expected = {
      "[stamp] [WARN] [system] listening on 0.0.0.0:7878",
      "[stamp] [INFO] [system] made before set-up",
      "[stamp] [ERROR] [system] default logger",
      "second line",
      "[stamp] [INFO] [radio] TX FE FE A2 E0",
      "[stamp] [INFO] [ui] set_mission_status",
      "[stamp] [INFO] [system] after the second set-up",
  };
  EXPECT_EQ(without_timestamps(testing::read_text_file(logs() / "tarnwick.log")), expected);
}

}  // namespace
}  // namespace tarnwick
