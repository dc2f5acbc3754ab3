#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "common/result.hpp"

namespace tarnwick {

inline constexpr std::uint64_t log_rotation_bytes = 5'242'880;
inline constexpr int kept_old_logs = 5;

// Appends formatted records to the log file and rotates it by size: before
// a piece of text that would take the file past the limit, `log.4` becomes
// `log.5` (dropping the old one), ..., `log` becomes `log.1`, and writing goes
// on in a fresh file. A rename or re-open that fails leaves the open file in
// use with its size kept, so the next write tries again. Each record is
// formatted and written under the sink's one lock.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `path` for appending (creating it) and reads its size. The error
  // is the system's message.
  static Result<std::shared_ptr<RotatingFileSink>> open(std::filesystem::path path);

  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  // Writes one piece of already formatted text under the sink's lock.
  void write(std::string_view piece);

  // The size the writer accounts for the current file.
  std::uint64_t size();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  RotatingFileSink(std::filesystem::path path, int fd, std::uint64_t size);

  void write_locked(std::string_view piece);
  void rotate();
  std::filesystem::path numbered(int n) const;

  std::filesystem::path path_;
  int fd_;
  std::uint64_t size_;
};

}  // namespace tarnwick
