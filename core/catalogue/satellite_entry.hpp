#pragma once

// Catalogue records: a satellite and its operating modes. Frequencies are in
// MHz; rx is the station's receive side (the downlink), tx its transmit side.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace tarnwick {

struct OperatingMode {
  std::string mode_name;
  std::optional<double> rx_freq_mhz;
  std::optional<std::string> rx_mode;  // modulation label, free text
  std::optional<double> tx_freq_mhz;
  std::optional<std::string> tx_mode;
  std::optional<double> tx_tone_hz;  // CTCSS tone sent with the uplink
  bool invert = false;               // the transponder inverts the passband
  std::optional<std::string> notes;

  bool operator==(const OperatingMode&) const = default;
};

struct SatelliteEntry {
  std::string name;
  std::uint64_t norad_id = 0;
  std::optional<std::string> notes;
  std::vector<OperatingMode> modes;  // in display order

  bool operator==(const SatelliteEntry&) const = default;
};

// Readers leave a fault in `r` (check `r.ok()`).
OperatingMode read_operating_mode(json::RecordReader& r);
SatelliteEntry read_satellite_entry(json::RecordReader& r);
json::OrderedJson to_json(const OperatingMode& mode);
json::OrderedJson to_json(const SatelliteEntry& entry);
json::OrderedJson to_json(const std::vector<SatelliteEntry>& entries);

// A document whose root is an array of satellite entries.
Result<std::vector<SatelliteEntry>> read_satellite_entries(const json::Document& doc);

}  // namespace tarnwick
