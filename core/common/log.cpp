#include "common/log.hpp"

#include <mutex>
#include <string>

namespace tarnwick {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  static std::mutex mutex;
  std::string name(target);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto base = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  logger->set_level(base->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace tarnwick
