#pragma once

// The catalogue as the station sees it: the curated list combined with the
// operator's own entries in user_satellites.json, where the operator's entry
// for a NORAD number wins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/satellite_entry.hpp"
#include "common/result.hpp"

namespace tarnwick {

inline constexpr std::string_view user_satellites_file = "user_satellites.json";

// The user file's four operations live in catalogue_file.cpp.
//
// The user entries as stored; empty when the file is missing or unreadable.
std::vector<SatelliteEntry> load_user_satellites();
// Replaces the user file with `entries` as given.
Status save_user_satellites(const std::vector<SatelliteEntry>& entries);
// Replaces every user entry with the entry's NORAD number by `entry` and keeps
// the file sorted by NORAD number.
Status upsert_user_satellite(const SatelliteEntry& entry);
// Removes every user entry with that number; the file is written even when
// none was there.
//
// Both changes run one at a time within the process. When the user file
// exists but cannot be read, it is moved aside to
// "user_satellites.json.unreadable-{UTC time}" (with a warning) before the
// new list is saved, so its content can still be recovered.
Status remove_user_satellite(std::uint64_t norad_id);

struct SatelliteListItem {
  std::uint64_t norad_id = 0;
  std::string name;

  bool operator==(const SatelliteListItem&) const = default;
};

// Every known number once, ascending, with the user's name where there is one.
std::vector<SatelliteListItem> satellite_list();

// The default operating mode of a NORAD number (the first of its effective
// mode list, if any) and the length of that list.
struct ModeSummary {
  std::optional<OperatingMode> mode;
  std::size_t mode_count = 0;

  bool operator==(const ModeSummary&) const = default;
};

struct CuratedSummary {
  std::uint64_t norad_id = 0;
  std::string name;
  std::optional<std::string> notes;
  ModeSummary summary;

  bool operator==(const CuratedSummary&) const = default;
};

// One summary per curated entry, in curated order: name and notes from the
// curated entry, the default mode from the effective mode list.
std::vector<CuratedSummary> curated_summaries();

// The effective mode list: the user entry's modes when the user has an entry
// with that number (even an empty list), else the curated entry's, else none.
// The forms with `user_entries` use entries already loaded.
std::vector<OperatingMode> operating_modes(std::uint64_t norad_id);
std::vector<OperatingMode> operating_modes(std::uint64_t norad_id,
                                           const std::vector<SatelliteEntry>& user_entries);

ModeSummary default_mode(std::uint64_t norad_id);
ModeSummary default_mode(std::uint64_t norad_id, const std::vector<SatelliteEntry>& user_entries);

// Every NORAD number of the curated list and of the user entries.
std::set<std::uint64_t> known_norad_ids();
std::set<std::uint64_t> known_norad_ids(const std::vector<SatelliteEntry>& user_entries);

}  // namespace tarnwick
