/*
 * Turns a UTC instant into a Julian date with the Gregorian calendar formula, and turns a Julian
 * date into the mean sidereal angle that the Observer uses to rotate positions into the
 * Earth-fixed frame.
 */
#include "orbits/julian.hpp"

#include <cmath>

namespace tarnwick {

double julian_date(UtcTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto since_midnight = t - day;

  double y = static_cast<int>(ymd.year());
  double m = static_cast<unsigned>(ymd.month());
  const double d = static_cast<unsigned>(ymd.day());
  // January and February count as months 13 and 14 of the year before.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  const double a = std::floor(y / 100.0);
  // Gregorian correction: for 2024, a = 20 and b = 2 - 20 + 5 = -13.
  const double b = 2.0 - a + std::floor(a / 4.0);
  const double seconds = duration<double>(since_midnight).count();
  return std::floor(365.25 * (y + 4716.0)) + std::floor(30.6001 * (m + 1.0)) + d + b - 1524.5 +
         seconds / 86400.0;
}

double gmst_deg(double jd) {
  const double d = jd - j2000_jd;
  const double t = d / days_per_julian_century;
  double theta = 280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0;
  // fmod keeps the sign, so dates before J2000 need the shift into [0, 360).
  theta = std::fmod(theta, 360.0);
  if (theta < 0) {
    theta += 360.0;
  }
  return theta;
}

}  // namespace tarnwick
