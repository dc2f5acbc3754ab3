#pragma once

#include "common/time.hpp"

namespace tarnwick {

inline constexpr double j2000_jd = 2451545.0;
inline constexpr double days_per_julian_century = 36525.0;

// Julian date of a UTC instant (Gregorian calendar), fraction of day included.
double julian_date(UtcTime t);

// Greenwich mean sidereal angle of a Julian date, degrees in [0, 360).
double gmst_deg(double jd);

}  // namespace tarnwick
