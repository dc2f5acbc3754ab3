/*
 * Computes the six-character Maidenhead locator from the station's latitude and longitude.
 */
#include "settings/ground_station.hpp"

#include <cmath>

namespace tarnwick {

namespace {

// Integer part of a value clamped to zero or more; NaN counts as zero.
int whole(double v) {
  return v > 0.0 ? static_cast<int>(std::trunc(v)) : 0;
}

}  // namespace

std::string grid_square(const GroundStation& station) {
  // fmod keeps the dividend's sign, so negatives are shifted up: longitude -200 gives -20, then
  // 340. Longitude 180 east wraps to 0, the same as 180 west.
  double x = std::fmod(station.lon_deg + 180.0, 360.0);
  if (x < 0.0) {
    x += 360.0;
  }
  double y = std::fmod(station.lat_deg + 90.0, 180.0);
  if (y < 0.0) {
    y += 180.0;
  }
  // For latitude 0 and longitude 0, x=180 and y=90, which gives JJ00aa.
  const int fx = whole(x / 20.0);
  const int fy = whole(y / 10.0);
  const int sx = whole((x - 20.0 * fx) / 2.0);
  const int sy = whole(y - 10.0 * fy);
  const int ux = whole((x - 20.0 * fx - 2.0 * sx) * 12.0);
  const int uy = whole((y - 10.0 * fy - sy) * 24.0);
  return {static_cast<char>('A' + fx), static_cast<char>('A' + fy), static_cast<char>('0' + sx),
          static_cast<char>('0' + sy), static_cast<char>('a' + ux), static_cast<char>('a' + uy)};
}

}  // namespace tarnwick
