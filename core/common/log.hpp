#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tarnwick {

// The logger for records of one target (a module name such as
// "tarnwick_server::ws", or an activity category's target). Every target
// writes through the sinks of the process-wide default logger, so the
// logging set-up decides once where and how records are written. Before any
// set-up the records go wherever spdlog's default logger sends them.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

// Text from a client as a log record may quote it: whole when short, else its
// first `max_bytes` (cut on a character boundary), "…" and its full length,
// so no client can fill the log with one request.
inline constexpr std::size_t log_quote_max_bytes = 300;
std::string log_quote(std::string_view text, std::size_t max_bytes = log_quote_max_bytes);

}  // namespace tarnwick
