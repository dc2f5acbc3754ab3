#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <date/date.h>

#include "catalogue/curated.hpp"
#include "common/log.hpp"
#include "settings/store.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Serialises the read-modify-write sequences on the user file, so that two
// changes at the same time both survive.
std::mutex user_file_mutex;

struct UserFile {
  std::vector<SatelliteEntry> entries;
  std::optional<std::string> fault;  // why an existing file could not be read
};

UserFile read_user_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) {
    return {};
  }
  auto doc = read_json_file(path);
  if (!doc) {
    return {{}, doc.error()};
  }
  auto entries = read_satellite_entries(*doc);
  if (!entries) {
    return {{}, entries.error()};
  }
  return {std::move(*entries), std::nullopt};
}

// Moves an unreadable user file out of the way of the next save.
Status set_aside(const fs::path& path, const std::string& fault) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base = path.string() + ".unreadable-" + date::format("%Y%m%dT%H%M%SZ", now);
  fs::path aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  fs::rename(path, aside, ec);
  if (ec) {
    return fail("could not move the unreadable " + path.string() + " aside: " + ec.message());
  }
  logger_for("tarnwick_core::settings")
      ->warn("{} could not be read ({}); moved it to {} before saving the user satellites",
             path.string(), fault, aside.string());
  return {};
}

// Runs one change of the user entries under the lock.
template <class Change>
Status change_user_file(Change change) {
  std::lock_guard lock(user_file_mutex);
  const fs::path path = settings_path(user_satellites_file);
  UserFile file = read_user_file(path);
  if (file.fault) {
    if (auto moved = set_aside(path, *file.fault); !moved) {
      return moved;
    }
  }
  change(file.entries);
  return write_json_file(path, to_json(file.entries));
}

// The user entry for a number; when a hand-edited file holds the number more
// than once, the later entry wins.
const SatelliteEntry* find_user(std::uint64_t norad_id, const std::vector<SatelliteEntry>& user) {
  auto it = std::find_if(user.rbegin(), user.rend(),
                         [&](const SatelliteEntry& e) { return e.norad_id == norad_id; });
  return it == user.rend() ? nullptr : &*it;
}

template <class T>
json::OrderedJson or_null(const std::optional<T>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
}

}  // namespace

std::vector<SatelliteEntry> load_user_satellites() {
  return read_user_file(settings_path(user_satellites_file)).entries;
}

Status save_user_satellites(const std::vector<SatelliteEntry>& entries) {
  std::lock_guard lock(user_file_mutex);
  return write_json_file(settings_path(user_satellites_file), to_json(entries));
}

Status upsert_user_satellite(const SatelliteEntry& entry) {
  return change_user_file([&](std::vector<SatelliteEntry>& entries) {
    std::erase_if(entries, [&](const SatelliteEntry& e) { return e.norad_id == entry.norad_id; });
    entries.push_back(entry);
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const SatelliteEntry& a, const SatelliteEntry& b) { return a.norad_id < b.norad_id; });
  });
}

Status remove_user_satellite(std::uint64_t norad_id) {
  return change_user_file([&](std::vector<SatelliteEntry>& entries) {
    std::erase_if(entries, [&](const SatelliteEntry& e) { return e.norad_id == norad_id; });
  });
}

json::OrderedJson to_json(const SatelliteListItem& item) {
  json::OrderedJson j = json::OrderedJson::object();
  j["norad_id"] = item.norad_id;
  j["name"] = item.name;
  return j;
}

std::vector<SatelliteListItem> satellite_list() {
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

json::OrderedJson to_json(const ModeSummary& summary) {
  json::OrderedJson j = json::OrderedJson::object();
  add_mode_summary(j, summary);
  return j;
}

void add_mode_summary(json::OrderedJson& record, const ModeSummary& summary) {
  const OperatingMode* m = summary.mode ? &*summary.mode : nullptr;
  record["rx_freq_mhz"] = m ? or_null(m->rx_freq_mhz) : nullptr;
  record["rx_mode"] = m ? or_null(m->rx_mode) : nullptr;
  record["tx_freq_mhz"] = m ? or_null(m->tx_freq_mhz) : nullptr;
  record["tx_mode"] = m ? or_null(m->tx_mode) : nullptr;
  record["tx_tone_hz"] = m ? or_null(m->tx_tone_hz) : nullptr;
  record["invert"] = m ? json::OrderedJson(m->invert) : nullptr;
  record["mode_count"] = summary.mode_count;
}

json::OrderedJson to_json(const CuratedSummary& s) {
  json::OrderedJson j = json::OrderedJson::object();
  j["norad_id"] = s.norad_id;
  j["name"] = s.name;
  j["notes"] = or_null(s.notes);
  add_mode_summary(j, s.summary);
  return j;
}

std::vector<CuratedSummary> curated_summaries() {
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
