#pragma once

// The station as the look-angle computation needs it. Built once and kept
// for as long as the same site is looked from (a track session's whole pass).

#include <array>
#include <cmath>

#include "common/time.hpp"
#include "orbits/julian.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick {

// A place on the WGS-84 ellipsoid.
struct Site {
  double lat_deg = 0;  // geodetic, north positive
  double lon_deg = 0;  // east positive
  double alt_m = 0;    // above the ellipsoid
};

namespace orbits_detail {

inline constexpr double wgs84_a_km = 6378.137;
inline constexpr double wgs84_e2 = 0.0066943799901413165;
inline constexpr double wgs84_one_minus_e2 = 0.9933056200098587;
inline constexpr double deg = 3.14159265358979323846 / 180.0;

}  // namespace orbits_detail

struct Topocentric {
  double az_deg;
  double el_deg;
  double range_km;
  std::array<double, 3> earth_fixed_km;  // the satellite, rotated by the sidereal angle
};

class Observer {
 public:
  explicit Observer(const GroundStation& s) : Observer(Site{s.lat_deg, s.lon_deg, s.alt_m}) {}
  explicit Observer(const Site& s) {
    using namespace orbits_detail;
    const double phi = s.lat_deg * deg;
    const double lambda = s.lon_deg * deg;
    const double h = s.alt_m / 1000.0;
    sin_phi_ = std::sin(phi);
    cos_phi_ = std::cos(phi);
    sin_lambda_ = std::sin(lambda);
    cos_lambda_ = std::cos(lambda);
    const double n = wgs84_a_km / std::sqrt(1.0 - wgs84_e2 * sin_phi_ * sin_phi_);
    position_ = {(n + h) * cos_phi_ * cos_lambda_, (n + h) * cos_phi_ * sin_lambda_,
                 (n * wgs84_one_minus_e2 + h) * sin_phi_};
  }

  Topocentric look(const std::array<double, 3>& teme_km, UtcTime t) const {
    using orbits_detail::deg;
    const Frame f = frame(teme_km, t);
    double az = std::fmod(std::atan2(f.east, f.north) / deg, 360.0);
    if (az < 0) {
      az += 360.0;
    }
    // A value a hair below zero can round up to 360 when it is added.
    if (az >= 360.0) {
      az = 0.0;
    }
    return Topocentric{az, std::asin(f.up / f.range) / deg, f.range, f.earth_fixed};
  }

  // The elevation alone, bit for bit the one `look` gives.
  double elevation_deg(const std::array<double, 3>& teme_km, UtcTime t,
                       std::array<double, 3>& earth_fixed) const {
    const Frame f = frame(teme_km, t);
    earth_fixed = f.earth_fixed;
    return std::asin(f.up / f.range) / orbits_detail::deg;
  }

  // The station's up direction (Earth-fixed) and its distance from the plane
  // through the Earth's centre normal to it: a point p is above the horizon
  // plane exactly when up·p >= horizon_distance.
  std::array<double, 3> up() const {
    return {cos_phi_ * cos_lambda_, cos_phi_ * sin_lambda_, sin_phi_};
  }
  double horizon_distance_km() const {
    const auto u = up();
    return u[0] * position_[0] + u[1] * position_[1] + u[2] * position_[2];
  }

 private:
  struct Frame {
    double up, north, east, range;
    std::array<double, 3> earth_fixed;
  };

  Frame frame(const std::array<double, 3>& teme_km, UtcTime t) const {
    const double theta = gmst_deg(julian_date(t)) * orbits_detail::deg;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double x = teme_km[0];
    const double y = teme_km[1];
    const double z = teme_km[2];
    const std::array<double, 3> e = {x * c + y * s, -x * s + y * c, z};
    const double rx = e[0] - position_[0];
    const double ry = e[1] - position_[1];
    const double rz = e[2] - position_[2];
    const double up = cos_phi_ * cos_lambda_ * rx + cos_phi_ * sin_lambda_ * ry + sin_phi_ * rz;
    const double north = -sin_phi_ * cos_lambda_ * rx - sin_phi_ * sin_lambda_ * ry + cos_phi_ * rz;
    const double east = -sin_lambda_ * rx + cos_lambda_ * ry;
    return Frame{up, north, east, std::sqrt(up * up + north * north + east * east), e};
  }

  double sin_phi_, cos_phi_, sin_lambda_, cos_lambda_;
  std::array<double, 3> position_;
};

namespace orbits_detail {
using tarnwick::Observer;
using tarnwick::Topocentric;
}  // namespace orbits_detail

}  // namespace tarnwick
