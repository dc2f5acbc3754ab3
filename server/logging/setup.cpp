/*
 * Chooses the process's log output and points spdlog at it. open_output tries the rotating file
 * and falls back to standard output with the same LineFormatter. setup_logging creates the
 * directory, opens the output, then rewires every registered logger and the default one. An atomic
 * flag lets only the first call install.
 */
#include "logging/setup.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "logging/line_format.hpp"
#include "logging/rotating_file_sink.hpp"
#include "platform/paths.hpp"

namespace tarnwick {

namespace {

std::shared_ptr<spdlog::sinks::sink> open_output(const std::filesystem::path& path) {
  if (auto file = RotatingFileSink::open(path)) {
    return *file;
  } else {
    fmt::print(stderr, "warning: could not open log file {}: {} (falling back to stdout)\n",
               path.string(), file.error());
  }
  auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  console->set_formatter(std::make_unique<LineFormatter>());
  return console;
}

}  // namespace

std::filesystem::path log_dir() {
  return platform::cache_dir() / "logs";
}

std::string log_file_path() {
  return (log_dir() / "tarnwick.log").string();
}

void setup_logging() {
  std::error_code ignored;
  // The error is ignored: if the directory cannot be made, the open below fails and the standard
  // output fallback covers it.
  std::filesystem::create_directories(log_dir(), ignored);
  auto sink = open_output(log_file_path());
  sink->set_level(spdlog::level::info);

  static std::atomic<bool> installed{false};
  // exchange sets the flag and returns its old value, so any later call only reports and returns.
  if (installed.exchange(true)) {
    fmt::print(stderr, "warning: logging setup failed: {}\n",
               "the process logger is already installed");
    return;
  }
  // Every logger already registered, the default one included, writes
  // through the new output from now on; loggers made later copy the
  // default logger's sinks and level.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    logger->sinks().assign(1, sink);
    logger->set_level(spdlog::level::info);
  });
  // When no default logger exists, a new one with an empty name is made on the chosen sink.
  if (spdlog::default_logger_raw() == nullptr) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", sink));
  }
  // Also sets the level that loggers created later start with.
  spdlog::set_level(spdlog::level::info);
}

}  // namespace tarnwick
