#pragma once

#include <string>

namespace tarnwick {

// Facts fixed when the program was built.
struct BuildInfo {
  std::string version;
  std::string git_hash;    // abbreviated revision, 7 hexadecimal digits
  bool git_dirty;          // the source had uncommitted changes
  std::string build_time;  // "%Y-%m-%dT%H:%M:%SZ" in UTC, or "unknown"
};

const BuildInfo& build_info();

}  // namespace tarnwick
