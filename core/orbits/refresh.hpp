#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orbits/tle_cache.hpp"

namespace tarnwick {

inline constexpr std::string_view default_celestrak_base_url = "https://celestrak.org";

struct RefreshOptions {
  // The GP service's base URL; the fixed path and query are appended.
  std::string base_url{default_celestrak_base_url};
  // Certificate authorities to trust instead of the system's; empty for the
  // system's.
  std::string ca_file;
  // So that a service that never answers cannot hold the refresh forever.
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{120'000};
};

// The GP query of every active satellite: the base URL without its trailing
// slashes, with the fixed path and query appended.
std::string celestrak_url(std::string_view base_url);

// Fetches every active element set, replaces the cache file and returns the
// new cache. A plain blocking call (it waits on the network): run it off the
// threads that serve requests.
Result<TleCache> refresh_elements(const RefreshOptions& options = {});

}  // namespace tarnwick
