#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace tarnwick {

// The satellites chosen for pass prediction, in the order the operator gave
// them; duplicates are kept.
struct SatelliteSelection {
  std::vector<std::uint64_t> norad_ids;

  bool operator==(const SatelliteSelection&) const = default;
};

inline constexpr std::string_view selection_file = "selected_satellites.json";

// Reads the record's members; a fault is left in `r` (check `r.ok()`).
SatelliteSelection read_selection(json::RecordReader& r);
json::OrderedJson to_json(const SatelliteSelection& selection);

// The stored NORAD ids; empty when the file is missing or unreadable.
std::vector<std::uint64_t> load_selection();
Status save_selection(const std::vector<std::uint64_t>& norad_ids);

}  // namespace tarnwick
