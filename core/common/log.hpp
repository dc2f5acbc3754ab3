#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tarnwick {

// The logger for records of one target (a module name such as
// "tarnwick_server::ws", or an activity category's target). Every target
// writes through the sinks of the process-wide default logger, so the
// logging set-up decides once where and how records are written. Before any
// set-up the records go wherever spdlog's default logger sends them.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

}  // namespace tarnwick
