#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time.hpp"

namespace tarnwick {

enum class Classification { unclassified, classified, secret };  // "U", "C", "S"

// One mean-element set as the CelesTrak GP service delivers it, with the
// CCSDS OMM keyword names. Angles in degrees, mean motion in revolutions per
// day; the derivative terms and BSTAR as the standard defines them.
struct Elements {
  std::optional<std::string> object_name;
  std::optional<std::string> object_id;
  std::uint64_t norad_cat_id = 0;
  Classification classification_type = Classification::unclassified;
  UtcTime epoch{};
  double mean_motion_dot = 0;
  double mean_motion_ddot = 0;
  double bstar = 0;
  std::uint64_t element_set_no = 0;
  double inclination = 0;
  double ra_of_asc_node = 0;
  double eccentricity = 0;
  double arg_of_pericenter = 0;
  double mean_anomaly = 0;
  double mean_motion = 0;
  std::uint64_t rev_at_epoch = 0;
  std::uint8_t ephemeris_type = 0;
};

}  // namespace tarnwick
