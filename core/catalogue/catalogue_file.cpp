// The operator's own satellites in user_satellites.json.

#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <date/date.h>

#include "catalogue/satellite_entry_file.hpp"
#include "common/log.hpp"
#include "settings/store.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Serialises the read-modify-write sequences on the user file, so that two
// changes at the same time both survive.
std::mutex user_file_mutex;

// A missing file gives no entries and no fault. A file that exists but cannot be parsed gives no
// entries and the reason in fault.
struct UserFile {
  std::vector<SatelliteEntry> entries;
  std::optional<std::string> fault;  // why an existing file could not be read
};

UserFile read_user_file(const fs::path& path) {
  std::error_code ec;
  // When the existence check itself errors, ec is set and the read below is still tried, so the
  // problem is reported as a fault rather than taken as a missing file.
  if (!fs::exists(path, ec) && !ec) {
    return {};
  }
  auto doc = read_json_file(path);
  if (!doc) {
    return {{}, doc.error()};
  }
  auto entries = file::read_satellite_entries(*doc);
  if (!entries) {
    return {{}, entries.error()};
  }
  return {std::move(*entries), std::nullopt};
}

// Moves an unreadable user file out of the way of the next save.
Status set_aside(const fs::path& path, const std::string& fault) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The name carries the UTC time to the second. When that name is taken, the suffixes -2, -3 and
  // so on are tried until one is free.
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
  UserFile user = read_user_file(path);
  if (user.fault) {
    // A failed move ends the change before anything is written, so the unreadable file is not
    // overwritten.
    if (auto moved = set_aside(path, *user.fault); !moved) {
      return moved;
    }
  }
  // Once an unreadable file has been set aside, the change applies to an empty list, and the save
  // holds only that change.
  change(user.entries);
  return write_json_file(path, file::to_json(user.entries));
}

}  // namespace

std::vector<SatelliteEntry> load_user_satellites() {
  return read_user_file(settings_path(user_satellites_file)).entries;
}

Status save_user_satellites(const std::vector<SatelliteEntry>& entries) {
  // Takes the lock so that it does not interleave with an upsert or remove, but it neither reads
  // nor sets aside the existing file.
  std::lock_guard lock(user_file_mutex);
  return write_json_file(settings_path(user_satellites_file), file::to_json(entries));
}

Status upsert_user_satellite(const SatelliteEntry& entry) {
  return change_user_file([&](std::vector<SatelliteEntry>& entries) {
    std::erase_if(entries, [&](const SatelliteEntry& e) { return e.norad_id == entry.norad_id; });
    entries.push_back(entry);
    // After the erase each number appears once, so sorting by number puts the new entry in place:
    // 10 and 30, plus 20, gives 10, 20, 30.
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

}  // namespace tarnwick
