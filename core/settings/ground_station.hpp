#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnwick {

// The ground station; one per installation, stored in groundstation.json.
struct GroundStation {
  std::string name = "Unnamed Station";
  double lat_deg = 0.0;  // geodetic, north positive
  double lon_deg = 0.0;  // east positive
  double alt_m = 0.0;    // above the WGS-84 ellipsoid
  bool debug_logging = false;
  double flip_mode_elevation_deg = 80.0;

  bool operator==(const GroundStation&) const = default;
};

inline constexpr std::string_view ground_station_file = "groundstation.json";

// The stored ground station, or the default one when the file is missing or
// cannot be read as a ground station (ground_station_file.cpp).
GroundStation load_ground_station();
Status save_ground_station(const GroundStation& station);

// Six-character Maidenhead locator of the station's position, e.g. "IO91wm".
std::string grid_square(const GroundStation& station);

}  // namespace tarnwick
