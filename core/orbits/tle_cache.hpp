#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "common/result.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"

namespace tarnwick {

// The whole content of tle_cache.json: every element set of one refresh, in
// the service's order, with the time of that refresh.
struct TleCache {
  UtcTime fetched_at{};
  std::vector<Elements> elements;
};

struct TleCacheInfo {
  UtcTime fetched_at{};
  std::uint64_t count = 0;
};

// A JSON array of element sets, as the GP service answers. One bad set fails
// the whole array; the message names the set, the member, line and column.
Result<std::vector<Elements>> parse_elements_array(std::string_view json);

// The text of a cache file.
Result<TleCache> parse_tle_cache(std::string_view json);

// The written form of the cache file: two-blank indentation, members in
// declaration order, no line break at the end.
std::string tle_cache_to_file(const TleCache& cache);

std::filesystem::path tle_cache_path();

// Writes the cache file through a temporary file in the same folder and a
// rename, so a reader never sees half a file and a failed write keeps the old
// one. Errors are the operating system's text.
Status save_tle_cache(const TleCache& cache);

// Nothing when the file is missing, unreadable or not a valid cache.
std::optional<TleCache> load_tle_cache();
std::optional<TleCacheInfo> tle_cache_info();

// The first set with this NORAD number.
std::optional<Elements> find_elements(const TleCache& cache, std::uint64_t norad_id);

// Every set whose NORAD number is among `norad_ids`, in the cache's order;
// several sets of one satellite all stay.
std::vector<Elements> select_elements(const TleCache& cache,
                                      std::span<const std::uint64_t> norad_ids);

// Wire form of the cache summary: count, fetched_at (RFC 3339, "Z").
json::Json to_json(const TleCacheInfo& info);

}  // namespace tarnwick
