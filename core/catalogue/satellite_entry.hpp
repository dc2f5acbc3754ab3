#pragma once

// Catalogue records: a satellite and its operating modes. Frequencies are in
// MHz; rx is the station's receive side (the downlink), tx its transmit side.
// Their file form is in satellite_entry_file.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tarnwick
