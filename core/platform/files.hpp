#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnwick::platform {

// The whole content of a file, or the operating system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` as a whole: the bytes go to a
// temporary file in the same directory, are flushed to disk, and the
// temporary file is renamed over the target, so a crash or a full disk never
// leaves a truncated file behind. Missing parent directories are created.
// A symbolic link at `path` is followed, so the link itself stays in place.
// Errors are the operating system's error text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// For a clean end of the process: from this call on, a whole-file write that
// has not begun waits for good (the process is about to end, and the old file
// stays), while the writes already under way may finish. Answers whether they
// all finished within `timeout`.
bool hold_file_writes(std::chrono::milliseconds timeout);

}  // namespace tarnwick::platform
