/*
 * Hands out named spdlog loggers that share the default logger's sinks and copy its level when
 * created, registering each name once; log_quote shortens client text for log records.
 */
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
  // The unlocked lookup serves the common case. The lock and the second lookup keep two threads
  // from both registering one name.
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

std::string log_quote(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  std::size_t cut = max_bytes;
  // text[cut] is in range because the text is longer than max_bytes. cut is the first byte
  // dropped, so moving it back to a lead byte drops the whole character: "aé" (0x61 0xC3 0xA9)
  // with max 2 has 0xA9 at index 2, cut moves to 1, and "a" is kept.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;  // never split a UTF-8 sequence
  }
  std::string out(text.substr(0, cut));
  out.append("\u2026 (").append(std::to_string(text.size())).append(" bytes)");
  return out;
}

}  // namespace tarnwick
