#pragma once

// Instants, element sets and stations shared by the orbit tests, the server
// tests and the benchmarks.

#include <chrono>
#include <cmath>
#include <numbers>

#include "common/time.hpp"
#include "orbits/elements.hpp"
#include "orbits/julian.hpp"
#include "orbits/sgp4.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick::testing {

// An instant from its calendar date and time of day in UTC; the seconds may
// have a fraction.
inline UtcTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, double s = 0) {
  using namespace std::chrono;
  const auto day = sys_days(year_month_day{year(y), month(mo), std::chrono::day(d)});
  return UtcTime(day) + hours(h) + minutes(mi) + duration_cast<nanoseconds>(duration<double>(s));
}

// The ISS as the element service gave it for 1 June 2024.
inline const UtcTime iss_epoch = utc(2024, 6, 1, 6, 13, 37.632864);

inline Elements iss_elements() {
  Elements e;
  e.object_name = "ISS (ZARYA)";
  e.norad_cat_id = 25544;
  e.epoch = iss_epoch;
  e.inclination = 51.6393;
  e.ra_of_asc_node = 72.0745;
  e.eccentricity = 0.0005117;
  e.arg_of_pericenter = 191.5538;
  e.mean_anomaly = 268.0383;
  e.mean_motion = 15.50953788;
  e.bstar = 0.00030036;
  e.rev_at_epoch = 45553;
  return e;
}

// A station at mid-northern latitude, which the ISS passes several times a
// day.
inline const GroundStation munich{"Munich", 48.15, 11.58, 520.0};

// The station on the ground right under the satellite at `t`: a pass over it
// climbs to nearly 90 degrees, so its azimuth swings round at the top.
inline GroundStation station_under(const Elements& e, UtcTime t) {
  auto state = Sgp4::create(e).value().propagate(t).value();
  const double theta = gmst_deg(julian_date(t)) * std::numbers::pi / 180;
  const auto& r = state.position_km;
  const double x = r[0] * std::cos(theta) + r[1] * std::sin(theta);
  const double y = -r[0] * std::sin(theta) + r[1] * std::cos(theta);
  // Geodetic latitude of the satellite (one Bowring step), so the station
  // lies on the normal through it.
  const double e2 = 0.0066943799901413165;
  const double p = std::hypot(x, y);
  const double gc = std::atan2(r[2], p);
  const double n = 6378.137 / std::sqrt(1 - e2 * std::sin(gc) * std::sin(gc));
  const double h = std::hypot(p, r[2]) - n;
  const double lat = std::atan2(r[2], p * (1 - e2 * n / (n + h))) * 180 / std::numbers::pi;
  return GroundStation{"under", lat, std::atan2(y, x) * 180 / std::numbers::pi, 0.0, true, 80.0};
}

}  // namespace tarnwick::testing
