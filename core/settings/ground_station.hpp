#pragma once

#include <string>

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

}  // namespace tarnwick
