#pragma once

// The file form of the element cache, tle_cache.json, and the GP service's
// JSON array of element sets, which the cache file's "elements" repeats.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orbits/elements.hpp"
#include "orbits/tle_cache.hpp"

namespace tarnwick {

// A JSON array of element sets, as the GP service answers. One bad set fails
// the whole array; the message names the set, the member, line and column.
Result<std::vector<Elements>> parse_elements_array(std::string_view json);

// The text of a cache file.
Result<TleCache> parse_tle_cache(std::string_view json);

// The written form of the cache file: two-blank indentation, members in
// declaration order, no line break at the end.
std::string tle_cache_to_file(const TleCache& cache);

// The cache file at `path`: nothing when there is no such file, else the
// cache or why the file could not be read or is not a valid cache.
Result<std::optional<TleCache>> read_tle_cache_file(const std::filesystem::path& path);

}  // namespace tarnwick
