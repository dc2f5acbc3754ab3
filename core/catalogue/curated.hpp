#pragma once

// The curated satellite list compiled into the program.

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/satellite_entry.hpp"

namespace tarnwick {

// The bytes of catalogue/satellites.json, embedded at build time.
std::string_view curated_satellites_json();

// The curated list, parsed once on first use (from any number of threads at
// once) and shared read-only for the life of the process. A list that does
// not parse is a defect of the build: first use throws std::logic_error
// "bundled satellites.json is malformed".
const std::vector<SatelliteEntry>& curated_satellites();

// The first curated entry with that number, or nullptr.
const SatelliteEntry* find_curated(std::uint64_t norad_id);

namespace detail {
// Parses a curated list text; throws as curated_satellites() does.
std::vector<SatelliteEntry> parse_curated(std::string_view text);
}  // namespace detail

}  // namespace tarnwick
