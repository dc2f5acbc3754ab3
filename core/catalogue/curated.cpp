/*
 * Parses the embedded curated JSON once into a function-local static, whose initialisation C++
 * runs only once even when threads race. Lookups scan the list in order and return the first
 * match.
 */
#include "catalogue/curated.hpp"

#include <stdexcept>

#include "catalogue/satellite_entry_file.hpp"

namespace tarnwick {

namespace detail {

std::vector<SatelliteEntry> parse_curated(std::string_view text) {
  auto doc = json::parse_document(text);
  if (doc) {
    if (auto entries = file::read_satellite_entries(*doc)) {
      return std::move(*entries);
    }
  }
  throw std::logic_error("bundled satellites.json is malformed");
}

}  // namespace detail

const std::vector<SatelliteEntry>& curated_satellites() {
  static const std::vector<SatelliteEntry> list = detail::parse_curated(curated_satellites_json());
  return list;
}

const SatelliteEntry* find_curated(std::uint64_t norad_id) {
  for (const auto& entry : curated_satellites()) {
    if (entry.norad_id == norad_id) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace tarnwick
