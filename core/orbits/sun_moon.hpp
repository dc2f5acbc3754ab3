#pragma once

// Topocentric positions of the Sun and the Moon for the ground station.
//
// The Earth's VSOP87 series comes from libnova, the Moon's ELP-2000/82-based
// series of Meeus from ERFA; the time scales, precession to the equinox of
// date, the mean obliquity, the coordinate transformations and the Moon's
// parallax are ours.
// Geometric positions: no nutation, aberration or refraction.

#include <optional>
#include <string_view>

#include "common/time.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick {

enum class Body { sun, moon };

// "sun" or "moon".
std::string_view body_name(Body body);
std::optional<Body> parse_body(std::string_view text);

struct BodyPosition {
  double azimuth_deg = 0.0;    // from north through east, [0, 360)
  double elevation_deg = 0.0;  // geometric; the Moon's is topocentric
  double distance_km = 0.0;    // geocentric, whatever the station
};

// Pure computations; callable from any thread.
BodyPosition sun_position(const GroundStation& station, UtcTime t);
BodyPosition moon_position(const GroundStation& station, UtcTime t);
BodyPosition body_position(Body body, const GroundStation& station, UtcTime t);

// The steps of the computation, exposed for tests. Angles in radians.
namespace sun_moon {

inline constexpr double astronomical_unit_km = 149597870.7;
// Earth radius used for the Moon's horizontal parallax.
inline constexpr double parallax_earth_radius_km = 6378.14;
inline constexpr double wgs84_equatorial_radius_m = 6378137.0;
inline constexpr double wgs84_axis_ratio = 6356.752314245179 / 6378.137;

// TT - UT in seconds for the decimal year y: the Espenak-Meeus polynomials,
// and the long-term parabola before -500 and from 2150 on.
double delta_t_seconds(double decimal_year);
// The same for the middle of a calendar month: y = year + (month - 0.5) / 12.
double delta_t_seconds(int year, unsigned month);

struct TimeScales {
  double jd = 0.0;            // universal time
  double delta_t_s = 0.0;     // TT - UT
  double jde = 0.0;           // jd + delta_t_s / 86400
  double sidereal_rad = 0.0;  // mean sidereal angle at Greenwich, from jd
};
TimeScales time_scales(UtcTime t);

// Laskar's mean obliquity of the ecliptic at a Julian ephemeris day.
double mean_obliquity_rad(double jde);

struct EclipticPosition {
  double lon_rad = 0.0;
  double lat_rad = 0.0;
  double distance = 0.0;  // AU for the Sun, km for the Moon
};

// Ecliptic coordinates referred to the J2000 ecliptic and equinox, turned to
// the mean ecliptic and equinox of the date jde (rigorous precession).
EclipticPosition precess_from_j2000(const EclipticPosition& j2000, double jde);

// Geometric geocentric Sun (distance in AU), mean ecliptic and equinox of date.
EclipticPosition sun_ecliptic(double jde);
// Geocentric Moon (distance in km), mean ecliptic and equinox of date.
EclipticPosition moon_ecliptic(double jde);

struct EquatorialPosition {
  double ra_rad = 0.0;
  double dec_rad = 0.0;
};
EquatorialPosition ecliptic_to_equatorial(double lon_rad, double lat_rad, double obliquity_rad);

struct HorizontalPosition {
  double azimuth_from_south_rad = 0.0;  // westward from south
  double altitude_rad = 0.0;
};
HorizontalPosition equatorial_to_horizontal(double hour_angle_rad, double dec_rad, double lat_rad);

// The observer's geocentric terms rho sin phi' and rho cos phi', in units of
// the equatorial radius (WGS-84 ellipsoid, height in metres).
struct ObserverTerms {
  double rho_sin_phi = 0.0;
  double rho_cos_phi = 0.0;
};
ObserverTerms observer_terms(double lat_rad, double height_m);

// Geocentric to topocentric right ascension and declination (Meeus' rigorous
// method). Longitude positive west; sidereal angle at Greenwich.
EquatorialPosition topocentric(const EquatorialPosition& geocentric, double sin_parallax,
                               double west_lon_rad, double lat_rad, double height_m,
                               double sidereal_rad);

// Azimuth from north in degrees, [0, 360), from an azimuth counted from south.
double azimuth_from_north_deg(double azimuth_from_south_rad);

}  // namespace sun_moon
}  // namespace tarnwick
