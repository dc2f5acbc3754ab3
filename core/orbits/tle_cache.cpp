/*
 * Keeps the element cache as one JSON file in the platform cache folder. Saving writes it whole
 * through the atomic file writer. Loading reads it back and turns any failure into an empty result
 * with a log line. The lookups pick element sets out of a loaded cache by NORAD number.
 */
#include "orbits/tle_cache.hpp"

#include <unordered_set>
#include <utility>

#include "common/log.hpp"
#include "orbits/tle_cache_file.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tarnwick {

std::filesystem::path tle_cache_path() {
  return platform::cache_dir() / "tle_cache.json";
}

Status save_tle_cache(const TleCache& cache) {
  return platform::write_file_atomic(tle_cache_path(), tle_cache_to_file(cache));
}

std::optional<TleCache> load_tle_cache() {
  const auto path = tle_cache_path();
  auto cache = read_tle_cache_file(path);
  if (!cache) {
    // The operator is told there is no cache yet; the reason is for the log.
    logger_for("tarnwick_core::tle")
        ->warn("ignoring the element cache {}: {}", path.string(), cache.error());
    return std::nullopt;
  }
  // This is still empty when the file was missing: read_tle_cache_file reports that case as a
  // success holding nothing, so it passes the test above without a log line.
  return std::move(*cache);
}

std::optional<TleCacheInfo> tle_cache_info() {
  auto cache = load_tle_cache();
  if (!cache) {
    return std::nullopt;
  }
  // The whole file is read and parsed just to take its time and count.
  return TleCacheInfo{cache->fetched_at, cache->elements.size()};
}

std::optional<Elements> find_elements(const TleCache& cache, std::uint64_t norad_id) {
  for (const auto& e : cache.elements) {
    if (e.norad_cat_id == norad_id) {
      return e;
    }
  }
  return std::nullopt;
}

std::vector<Elements> select_elements(const TleCache& cache,
                                      std::span<const std::uint64_t> norad_ids) {
  // A set makes each lookup cheap, and a number asked for twice still yields its sets only once.
  const std::unordered_set<std::uint64_t> wanted(norad_ids.begin(), norad_ids.end());
  std::vector<Elements> out;
  for (const auto& e : cache.elements) {
    if (wanted.contains(e.norad_cat_id)) {
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace tarnwick
