/*
 * Builds one made-up low-orbit satellite, a ground station on the point beneath it 30 minutes
 * after its epoch, and the first pass over that station predicted from 20 minutes after the epoch.
 * All three are inline constants computed during static initialization in the order written: the
 * station needs the elements, and the pass needs the station. Any failure in parsing, propagation
 * or prediction surfaces there, through the dereference, value() or at().
 */
#pragma once

// A low-earth-orbit satellite and a station right under its track, so that
// a pass climbs to nearly 90 degrees; shared by the Brantle track tests.

#include <cmath>
#include <numbers>
#include <vector>

#include "common/time_text.hpp"
#include "orbits/julian.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"

namespace tarnwick::testing {

inline const UtcTime synthetic_epoch = *parse_rfc3339("2025-03-01T12:00:00Z");

// The epoch equals synthetic_epoch, so every propagation to the station instant or the pass window
// starts from elements of known age.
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

// The station on the ground under the satellite at `t`.
inline GroundStation station_under(const Elements& e, UtcTime t) {
  // Rotates the propagated position by the sidereal angle at `t` into an Earth-fixed frame;
  // longitude then comes from atan2(y, x), and latitude from one correction of the geocentric
  // latitude gc using the height h above the radius n.
  auto state = Sgp4::create(e).value().propagate(t).value();
  const double theta = gmst_deg(julian_date(t)) * std::numbers::pi / 180;
  const auto& r = state.position_km;
  const double x = r[0] * std::cos(theta) + r[1] * std::sin(theta);
  const double y = -r[0] * std::sin(theta) + r[1] * std::cos(theta);
  const double e2 = 0.0066943799901413165;
  const double p = std::hypot(x, y);
  const double gc = std::atan2(r[2], p);
  const double n = 6378.137 / std::sqrt(1 - e2 * std::sin(gc) * std::sin(gc));
  const double h = std::hypot(p, r[2]) - n;
  const double lat = std::atan2(r[2], p * (1 - e2 * n / (n + h))) * 180 / std::numbers::pi;
  return GroundStation{"under", lat, std::atan2(y, x) * 180 / std::numbers::pi, 0.0, true, 80.0};
}

// Placing the station under the satellite at epoch + 30 min gives a pass that climbs nearly
// overhead, inside the window that synthetic_pass searches from epoch + 20 min.
inline const GroundStation synthetic_station =
    station_under(synthetic_leo(), synthetic_epoch + std::chrono::minutes(30));

// The lambda runs once at static initialization; at(0) throws if no pass is found after the search
// start.
inline const Pass synthetic_pass = [] {
  auto passes = predict_passes(synthetic_station, std::vector<Elements>{synthetic_leo()},
                               synthetic_epoch + std::chrono::minutes(20), 0.5, 80.0);
  return passes.value().at(0);
}();

}  // namespace tarnwick::testing
