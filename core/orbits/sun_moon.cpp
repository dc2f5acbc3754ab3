/*
 * Computes the azimuth, altitude and distance of the Sun or the Moon seen from a ground station at
 * a UTC time. Each position follows one chain: time_scales gives the Julian date, its
 * dynamical-time counterpart and the sidereal angle; libnova's VSOP87 series (Sun) or ERFA's lunar
 * series (Moon) gives an ecliptic position of date; ecliptic_to_equatorial rotates by the mean
 * obliquity; the Moon alone is shifted to topocentric coordinates for parallax;
 * equatorial_to_horizontal then gives azimuth from south, turned into degrees from north. The only
 * shared state is the mutex serialising the libnova call.
 */
#include "orbits/sun_moon.hpp"

#include <erfa.h>
#include <libnova/earth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>

#include "orbits/julian.hpp"

namespace tarnwick {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * pi;
constexpr double deg = pi / 180.0;
constexpr double arcsec = deg / 3600.0;

// libnova keeps the last result of its series in unguarded statics.
std::mutex earth_series_mutex;

double reduce_turn(double angle_rad) {
  double r = std::fmod(angle_rad, two_pi);
  // fmod keeps the sign of its argument, so negative angles are lifted into [0, 2 pi).
  if (r < 0.0) {
    r += two_pi;
  }
  return r;
}

// Altitude to degrees, azimuth to degrees clockwise from north; the distance passes through
// unchanged.
BodyPosition to_body_position(const sun_moon::HorizontalPosition& horizontal, double distance_km) {
  return {sun_moon::azimuth_from_north_deg(horizontal.azimuth_from_south_rad),
          horizontal.altitude_rad / deg, distance_km};
}

}  // namespace

std::string_view body_name(Body body) {
  switch (body) {
    case Body::sun:
      return "sun";
    case Body::moon:
      return "moon";
  }
  // Reached only when body holds a value outside its enumerators.
  return "sun";
}

std::optional<Body> parse_body(std::string_view text) {
  if (text == "sun") {
    return Body::sun;
  }
  if (text == "moon") {
    return Body::moon;
  }
  return std::nullopt;
}

namespace sun_moon {

TimeScales time_scales(UtcTime t) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(t)};
  TimeScales s;
  s.jd = julian_date(t);
  // Delta T depends only on the year and month of t, so it is the same for every moment within a
  // month.
  s.delta_t_s = delta_t_seconds(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()));
  // Delta T in seconds, divided by 86400 to add as days.
  s.jde = s.jd + s.delta_t_s / 86400.0;
  // Sidereal angle from the UT Julian date, not from jde.
  s.sidereal_rad = gmst_deg(s.jd) * deg;
  return s;
}

double mean_obliquity_rad(double jde) {
  // u counts units of 100 Julian centuries, the variable of the obliquity polynomial in
  // arcseconds.
  const double u = (jde - j2000_jd) / (100.0 * days_per_julian_century);
  const double seconds =
      21.448 +
      u * (-4680.93 +
           u * (-1.55 +
                u * (1999.25 +
                     u * (-51.38 +
                          u * (-249.67 +
                               u * (-39.05 + u * (7.12 + u * (27.87 + u * (5.79 + u * 2.45)))))))));
  return (23.0 + 26.0 / 60.0) * deg + seconds * arcsec;
}

EclipticPosition precess_from_j2000(const EclipticPosition& j2000, double jde) {
  const double t = (jde - j2000_jd) / days_per_julian_century;
  // eta, node and p are the precession angles between the J2000 ecliptic and that of date, in
  // centuries t.
  const double eta = t * (47.0029 + t * (-0.03302 + t * 0.000060)) * arcsec;
  const double node = 174.876384 * deg + t * (-869.8089 + t * 0.03536) * arcsec;
  const double p = t * (5029.0966 + t * (1.11113 - t * 0.000006)) * arcsec;

  const double s = std::sin(node - j2000.lon_rad);
  const double a =
      std::cos(eta) * std::cos(j2000.lat_rad) * s - std::sin(eta) * std::sin(j2000.lat_rad);
  const double b = std::cos(j2000.lat_rad) * std::cos(node - j2000.lon_rad);
  const double c =
      std::cos(eta) * std::sin(j2000.lat_rad) + std::sin(eta) * std::cos(j2000.lat_rad) * s;
  // The clamp keeps rounding from pushing asin's argument past plus or minus one.
  return {reduce_turn(p + node - std::atan2(a, b)), std::asin(std::clamp(c, -1.0, 1.0)),
          j2000.distance};
}

EclipticPosition sun_ecliptic(double jde) {
  // libnova's VSOP87 gives the Earth's heliocentric position (degrees, AU)
  // referred to the J2000 ecliptic and equinox.
  ln_helio_posn earth{};
  {
    std::lock_guard lock(earth_series_mutex);
    ln_get_earth_helio_coords(jde, &earth);
  }
  // Heliocentric Earth becomes geocentric Sun: longitude turned by pi, latitude negated; R stays
  // in AU until sun_position scales it.
  const EclipticPosition j2000{reduce_turn(earth.L * deg + pi), -earth.B * deg, earth.R};
  return precess_from_j2000(j2000, jde);
}

EclipticPosition moon_ecliptic(double jde) {
  // ERFA's Moon is Meeus' ELP-2000/82-based series, which gives the Moon in
  // the mean ecliptic and equinox of date; ERFA then turns it into the GCRS
  // with the IAU 2006 bias and precession. The GCRS-to-ecliptic-of-date
  // matrix of the same model turns it back. Distances in AU.
  const double t = jde - j2000_jd;
  double pv[2][3];
  // The date is passed in two parts, j2000_jd and the offset t, which keeps precision.
  eraMoon98(j2000_jd, t, pv);
  double to_ecliptic[3][3];
  eraEcm06(j2000_jd, t, to_ecliptic);
  double p[3];
  eraRxp(to_ecliptic, pv[0], p);
  // Cartesian to spherical; unlike sun_ecliptic, the distance is converted to km here.
  const double xy = std::hypot(p[0], p[1]);
  return {reduce_turn(std::atan2(p[1], p[0])), std::atan2(p[2], xy),
          std::hypot(xy, p[2]) * astronomical_unit_km};
}

EquatorialPosition ecliptic_to_equatorial(double lon_rad, double lat_rad, double obliquity_rad) {
  const double ra = std::atan2(
      std::sin(lon_rad) * std::cos(obliquity_rad) - std::tan(lat_rad) * std::sin(obliquity_rad),
      std::cos(lon_rad));
  const double dec =
      std::asin(std::clamp(std::sin(lat_rad) * std::cos(obliquity_rad) +
                               std::cos(lat_rad) * std::sin(obliquity_rad) * std::sin(lon_rad),
                           -1.0, 1.0));
  return {reduce_turn(ra), dec};
}

HorizontalPosition equatorial_to_horizontal(double hour_angle_rad, double dec_rad, double lat_rad) {
  // Azimuth measured from south, as azimuth_from_north_deg expects.
  const double azimuth =
      std::atan2(std::sin(hour_angle_rad), std::cos(hour_angle_rad) * std::sin(lat_rad) -
                                               std::tan(dec_rad) * std::cos(lat_rad));
  const double altitude =
      std::asin(std::clamp(std::sin(lat_rad) * std::sin(dec_rad) +
                               std::cos(lat_rad) * std::cos(dec_rad) * std::cos(hour_angle_rad),
                           -1.0, 1.0));
  return {azimuth, altitude};
}

ObserverTerms observer_terms(double lat_rad, double height_m) {
  // u is the reduced latitude; the results are rho sin phi' and rho cos phi' in equatorial radii.
  const double u = std::atan(wgs84_axis_ratio * std::tan(lat_rad));
  const double h = height_m / wgs84_equatorial_radius_m;
  return {wgs84_axis_ratio * std::sin(u) + h * std::sin(lat_rad),
          std::cos(u) + h * std::cos(lat_rad)};
}

EquatorialPosition topocentric(const EquatorialPosition& geocentric, double sin_parallax,
                               double west_lon_rad, double lat_rad, double height_m,
                               double sidereal_rad) {
  const ObserverTerms observer = observer_terms(lat_rad, height_m);
  // Longitude here is positive west, so it is subtracted from the sidereal angle.
  const double hour_angle = sidereal_rad - west_lon_rad - geocentric.ra_rad;
  const double denominator =
      std::cos(geocentric.dec_rad) - observer.rho_cos_phi * sin_parallax * std::cos(hour_angle);
  const double delta_ra =
      std::atan2(-observer.rho_cos_phi * sin_parallax * std::sin(hour_angle), denominator);
  const double dec = std::atan2(
      (std::sin(geocentric.dec_rad) - observer.rho_sin_phi * sin_parallax) * std::cos(delta_ra),
      denominator);
  return {reduce_turn(geocentric.ra_rad + delta_ra), dec};
}

double azimuth_from_north_deg(double azimuth_from_south_rad) {
  double a = std::fmod(azimuth_from_south_rad / deg + 180.0, 360.0);
  if (a < 0.0) {
    a += 360.0;
  }
  // A tiny negative remainder rounds up to 360 when turned positive.
  if (a >= 360.0) {
    a -= 360.0;
  }
  return a;
}

}  // namespace sun_moon

BodyPosition sun_position(const GroundStation& station, UtcTime t) {
  using namespace sun_moon;
  const TimeScales time = time_scales(t);
  const EclipticPosition sun = sun_ecliptic(time.jde);
  const EquatorialPosition equatorial =
      ecliptic_to_equatorial(sun.lon_rad, sun.lat_rad, mean_obliquity_rad(time.jde));
  // East-positive station longitude added to the sidereal angle gives local sidereal time; the Sun
  // gets no parallax correction.
  const double hour_angle = time.sidereal_rad + station.lon_deg * deg - equatorial.ra_rad;
  return to_body_position(
      equatorial_to_horizontal(hour_angle, equatorial.dec_rad, station.lat_deg * deg),
      sun.distance * astronomical_unit_km);
}

BodyPosition moon_position(const GroundStation& station, UtcTime t) {
  using namespace sun_moon;
  const TimeScales time = time_scales(t);
  const EclipticPosition moon = moon_ecliptic(time.jde);
  const EquatorialPosition geocentric =
      ecliptic_to_equatorial(moon.lon_rad, moon.lat_rad, mean_obliquity_rad(time.jde));
  // Sine of the horizontal parallax from the Moon's distance in km.
  const double sin_parallax = parallax_earth_radius_km / moon.distance;
  const EquatorialPosition apparent =
      topocentric(geocentric, sin_parallax, -station.lon_deg * deg, station.lat_deg * deg,
                  station.alt_m, time.sidereal_rad);
  const double hour_angle = time.sidereal_rad + station.lon_deg * deg - apparent.ra_rad;
  return to_body_position(
      equatorial_to_horizontal(hour_angle, apparent.dec_rad, station.lat_deg * deg), moon.distance);
}

BodyPosition body_position(Body body, const GroundStation& station, UtcTime t) {
  // Every value other than Body::sun goes to the Moon.
  return body == Body::sun ? sun_position(station, t) : moon_position(station, t);
}

}  // namespace tarnwick
