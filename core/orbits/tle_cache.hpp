#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"

namespace tarnwick {

// The whole content of tle_cache.json: every element set of one refresh, in
// the service's order, with the time of that refresh. Its file form is in
// tle_cache_file.hpp.
struct TleCache {
  UtcTime fetched_at{};
  std::vector<Elements> elements;
};

struct TleCacheInfo {
  UtcTime fetched_at{};
  std::uint64_t count = 0;
};

std::filesystem::path tle_cache_path();

// Writes the cache file through a temporary file in the same folder and a
// rename, so a reader never sees half a file and a failed write keeps the old
// one. Errors are the operating system's text.
Status save_tle_cache(const TleCache& cache);

// Nothing when the file is missing, unreadable or not a valid cache; the
// last two are logged with their reason.
std::optional<TleCache> load_tle_cache();
std::optional<TleCacheInfo> tle_cache_info();

// The first set with this NORAD number.
std::optional<Elements> find_elements(const TleCache& cache, std::uint64_t norad_id);

// Every set whose NORAD number is among `norad_ids`, in the cache's order;
// several sets of one satellite all stay.
std::vector<Elements> select_elements(const TleCache& cache,
                                      std::span<const std::uint64_t> norad_ids);

}  // namespace tarnwick
