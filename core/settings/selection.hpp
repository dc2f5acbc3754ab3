#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarnwick {

// The satellites chosen for pass prediction, in the order the operator gave
// them; duplicates are kept.
struct SatelliteSelection {
  std::vector<std::uint64_t> norad_ids;

  bool operator==(const SatelliteSelection&) const = default;
};

inline constexpr std::string_view selection_file = "selected_satellites.json";

// The stored NORAD ids; empty when the file is missing or unreadable
// (selection_file.cpp).
std::vector<std::uint64_t> load_selection();
Status save_selection(const std::vector<std::uint64_t>& norad_ids);

}  // namespace tarnwick
