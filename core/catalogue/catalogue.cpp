/*
 * Merges the curated list with the operator's entries; where a NORAD number appears in both, the
 * user entry's name or mode list is used. The functions that take no user list each read the user
 * file once and delegate to the forms that take loaded entries.
 */
#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <map>

#include "catalogue/curated.hpp"

namespace tarnwick {

namespace {

// The user entry for a number; when a hand-edited file holds the number more
// than once, the later entry wins.
const SatelliteEntry* find_user(std::uint64_t norad_id, const std::vector<SatelliteEntry>& user) {
  auto it = std::find_if(user.rbegin(), user.rend(),
                         [&](const SatelliteEntry& e) { return e.norad_id == norad_id; });
  return it == user.rend() ? nullptr : &*it;
}

}  // namespace

std::vector<SatelliteListItem> satellite_list() {
  // The map keeps one name per number in ascending order. User names are written after the curated
  // ones, so they replace them, and a later user duplicate replaces an earlier one.
  std::map<std::uint64_t, std::string> names;
  for (const auto& e : curated_satellites()) {
    names[e.norad_id] = e.name;
  }
  for (auto& e : load_user_satellites()) {
    names[e.norad_id] = std::move(e.name);
  }
  std::vector<SatelliteListItem> items;
  items.reserve(names.size());
  for (auto& [id, name] : names) {
    items.push_back({id, std::move(name)});
  }
  return items;
}

std::vector<CuratedSummary> curated_summaries() {
  // Loaded once here so that the summaries do not each read the user file.
  const auto user = load_user_satellites();
  std::vector<CuratedSummary> out;
  out.reserve(curated_satellites().size());
  for (const auto& e : curated_satellites()) {
    out.push_back({e.norad_id, e.name, e.notes, default_mode(e.norad_id, user)});
  }
  return out;
}

std::vector<OperatingMode> operating_modes(std::uint64_t norad_id) {
  return operating_modes(norad_id, load_user_satellites());
}

std::vector<OperatingMode> operating_modes(std::uint64_t norad_id,
                                           const std::vector<SatelliteEntry>& user_entries) {
  if (const auto* user = find_user(norad_id, user_entries)) {
    return user->modes;
  }
  if (const auto* curated = find_curated(norad_id)) {
    return curated->modes;
  }
  return {};
}

ModeSummary default_mode(std::uint64_t norad_id) {
  return default_mode(norad_id, load_user_satellites());
}

ModeSummary default_mode(std::uint64_t norad_id, const std::vector<SatelliteEntry>& user_entries) {
  const std::vector<OperatingMode>* modes = nullptr;
  if (const auto* user = find_user(norad_id, user_entries)) {
    modes = &user->modes;
  } else if (const auto* curated = find_curated(norad_id)) {
    modes = &curated->modes;
  }
  // No entry, or an entry with no modes, gives no mode and a count of zero. Three modes give the
  // first of them and a count of 3.
  if (modes == nullptr || modes->empty()) {
    return {};
  }
  return {modes->front(), modes->size()};
}

std::set<std::uint64_t> known_norad_ids() {
  return known_norad_ids(load_user_satellites());
}

std::set<std::uint64_t> known_norad_ids(const std::vector<SatelliteEntry>& user_entries) {
  std::set<std::uint64_t> ids;
  for (const auto& e : curated_satellites()) {
    ids.insert(e.norad_id);
  }
  for (const auto& e : user_entries) {
    ids.insert(e.norad_id);
  }
  return ids;
}

}  // namespace tarnwick
