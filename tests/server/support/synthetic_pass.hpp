#pragma once

// A low-earth-orbit satellite and a station right under its track, so that
// a pass climbs to nearly 90 degrees; shared by the track session tests.

#include <vector>

#include "common/time_text.hpp"
#include "orbits/predict.hpp"
#include "support/orbit_fixtures.hpp"

namespace tarnwick::testing {

inline const UtcTime synthetic_epoch = *parse_rfc3339("2025-03-01T12:00:00Z");

inline Elements synthetic_leo() {
  Elements e;
  e.object_name = "TESTSAT";
  e.norad_cat_id = 90001;
  e.epoch = synthetic_epoch;
  e.inclination = 51.64;
  e.ra_of_asc_node = 120.5;
  e.eccentricity = 0.0005;
  e.arg_of_pericenter = 80.0;
  e.mean_anomaly = 280.1;
  e.mean_motion = 15.5;
  e.bstar = 0.0002;
  return e;
}

inline const GroundStation synthetic_station =
    station_under(synthetic_leo(), synthetic_epoch + std::chrono::minutes(30));

inline const Pass synthetic_pass = [] {
  auto passes = predict_passes(synthetic_station, std::vector<Elements>{synthetic_leo()},
                               synthetic_epoch + std::chrono::minutes(20), 0.5, 80.0);
  return passes.value().at(0);
}();

}  // namespace tarnwick::testing
