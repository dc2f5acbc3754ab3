#include "orbits/sun_moon.hpp"

#include <gtest/gtest.h>
#include <libnova/lunar.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "orbits/julian.hpp"
#include "support/orbit_fixtures.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono;
using namespace sun_moon;

constexpr double deg = std::numbers::pi / 180.0;

double dms(double d, double m, double s) {
  const double sign = (d < 0 || m < 0 || s < 0) ? -1.0 : 1.0;
  return sign * (std::abs(d) + std::abs(m) / 60.0 + std::abs(s) / 3600.0);
}

using testing::utc;

GroundStation station(double lat_deg, double lon_deg, double alt_m = 0.0) {
  GroundStation g;
  g.lat_deg = lat_deg;
  g.lon_deg = lon_deg;
  g.alt_m = alt_m;
  return g;
}

// Difference of two angles in degrees, folded into [-180, 180).
double angle_diff_deg(double a, double b) {
  return std::fmod(a - b + 540.0, 360.0) - 180.0;
}

// Great-circle angle between two (azimuth, elevation) directions, degrees.
double separation_deg(double az1, double el1, double az2, double el2) {
  const double c = std::sin(el1 * deg) * std::sin(el2 * deg) +
                   std::cos(el1 * deg) * std::cos(el2 * deg) * std::cos((az1 - az2) * deg);
  const double s =
      std::hypot(std::cos(el2 * deg) * std::sin((az1 - az2) * deg),
                 std::cos(el1 * deg) * std::sin(el2 * deg) -
                     std::sin(el1 * deg) * std::cos(el2 * deg) * std::cos((az1 - az2) * deg));
  return std::atan2(s, c) / deg;
}

// ---------------------------------------------------------------------------
// Delta T

TEST(DeltaT, MatchesPublishedValuesInsideThePolynomialSpans) {
  // Morrison & Stephenson's historical values and the observed values of the
  // telescopic era; the polynomials reproduce them to a few seconds.
  struct Case {
    double year;
    double published_s;
    double tolerance_s;
  };
  const Case cases[] = {
      {-500.0, 17190.0, 20.0}, {0.0, 10580.0, 5.0},  {500.0, 5710.0, 5.0}, {1000.0, 1570.0, 5.0},
      {1500.0, 200.0, 3.0},    {1600.0, 120.0, 1.0}, {1700.0, 9.0, 1.0},   {1800.0, 14.0, 1.0},
      {1900.0, -2.72, 0.2},    {1950.0, 29.15, 0.2}, {1975.0, 45.48, 0.2}, {1990.0, 56.86, 0.2},
      {2000.0, 63.83, 0.2},    {2005.0, 64.69, 0.2},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(delta_t_seconds(c.year), c.published_s, c.tolerance_s) << "year " << c.year;
  }
}

TEST(DeltaT, OutsideTheSpansFollowsTheLongTermParabola) {
  // Morrison & Stephenson (2004): -20 + 32 u^2 s, u in centuries from 1820.
  for (const double y : {-1999.0, -1000.0, -500.5, 2150.0, 2262.0, 2500.0, 3000.0}) {
    const double u = (y - 1820.0) / 100.0;
    EXPECT_NEAR(delta_t_seconds(y), -20.0 + 32.0 * u * u, 1e-9) << "year " << y;
  }
  EXPECT_NEAR(delta_t_seconds(-1000.0), 25400.0, 30.0);  // published historical value
}

TEST(DeltaT, SegmentsJoinAtTheirBoundaries) {
  // A mistyped coefficient shows as a jump where two expressions meet.
  // The published expressions meet to within a quarter of a second.
  const double boundaries[] = {-500.0, 500.0,  1600.0, 1700.0, 1800.0, 1860.0, 1900.0,
                               1920.0, 1941.0, 1961.0, 1986.0, 2005.0, 2050.0, 2150.0};
  for (const double y : boundaries) {
    EXPECT_NEAR(delta_t_seconds(std::nextafter(y, -1e9)), delta_t_seconds(y), 0.3) << "year " << y;
  }
}

TEST(DeltaT, CalendarMonthIsTakenAtItsMiddle) {
  // Mid-month values from the same expressions, published for 2017.
  EXPECT_NEAR(delta_t_seconds(2017, 1), 70.03, 0.01);
  EXPECT_NEAR(delta_t_seconds(2017, 6), 70.25, 0.01);
  EXPECT_NEAR(delta_t_seconds(2017, 12), 70.51, 0.01);
  EXPECT_DOUBLE_EQ(delta_t_seconds(1992, 10), delta_t_seconds(1992.0 + 9.5 / 12.0));
}

TEST(TimeScales, UseUniversalTimeForSiderealAndDeltaTOfTheUtcMonth) {
  // Meeus, example 12.a: 1987 April 10, 0h UT, mean sidereal time
  // 13h10m46.3668s.
  const TimeScales s = time_scales(utc(1987, 4, 10));
  EXPECT_DOUBLE_EQ(s.jd, 2446895.5);
  EXPECT_NEAR(s.sidereal_rad / deg, dms(13, 10, 46.3668) * 15.0, 1e-6);
  EXPECT_DOUBLE_EQ(s.delta_t_s, delta_t_seconds(1987, 4));
  EXPECT_NEAR(s.delta_t_s, 55.3, 0.5);  // observed value for 1987
  EXPECT_NEAR((s.jde - s.jd) * 86400.0, s.delta_t_s, 1e-4);

  // The last instant of a month still takes that month's Delta T.
  const TimeScales end_of_june = time_scales(utc(2017, 6, 30, 23, 59, 59.999));
  EXPECT_DOUBLE_EQ(end_of_june.delta_t_s, delta_t_seconds(2017, 6));
}

// ---------------------------------------------------------------------------
// Worked examples from Meeus, Astronomical Algorithms (2nd ed.)

TEST(MeeusExamples, LaskarObliquity1987April10) {
  // Example 22.a: JDE 2446895.5, eps0 = 23 deg 26' 27.407".
  EXPECT_NEAR(mean_obliquity_rad(2446895.5) / deg, dms(23, 26, 27.407), 0.001 / 3600.0);
  // At J2000.0 the polynomial reduces to its constant term.
  EXPECT_NEAR(mean_obliquity_rad(j2000_jd) / deg, dms(23, 26, 21.448), 1e-12);
}

TEST(MeeusExamples, SunGeometricPosition1992October13) {
  // Example 25.b, VSOP87 for the equinox of date: the Earth's L =
  // 19.907372 deg, B = -0.000179 deg, R = 0.99760775 AU. Meeus' abridged
  // series stays within an arcsecond and 1e-6 AU of the full one, which the
  // library evaluates (R = 0.99760852 AU) for the J2000 equinox, 0.1 deg away.
  const EclipticPosition sun = sun_ecliptic(2448908.5);
  EXPECT_NEAR(sun.lon_rad / deg, 199.907372, 1.0 / 3600.0);
  EXPECT_NEAR(sun.lat_rad / deg, 0.000179, 0.5 / 3600.0);
  EXPECT_NEAR(sun.distance, 0.99760775, 0.000001);
  EXPECT_NEAR(sun.distance, 0.99760852, 0.00000001);
}

TEST(MeeusExamples, MoonPosition1992April12) {
  // Example 47.a: JDE 2448724.5, lambda = 133.162655 deg (without nutation),
  // beta = -3.229126 deg, distance 368409.7 km. The station evaluates the
  // same series, less the light time that Meeus folds into the Moon's mean
  // longitude, so its geometric longitude lies 0.74" further on.
  const EclipticPosition moon = moon_ecliptic(2448724.5);
  EXPECT_NEAR(moon.lon_rad / deg, 133.162655 + 0.74 / 3600.0, 0.05 / 3600.0);
  EXPECT_NEAR(moon.lat_rad / deg, -3.229126, 0.05 / 3600.0);
  EXPECT_NEAR(moon.distance, 368409.7, 0.1);
}

TEST(MoonSeries, StaysCloseToTheFullElp2000TheoryFrom1950To2100) {
  // libnova evaluates every term of ELP-2000/82B, referred to the J2000
  // ecliptic; the abridged series is published as good to about 20" and
  // 30 km against the full theory over these years; measured here: 9" and
  // 9 km at worst.
  for (double jde = 2433282.5 + 0.37; jde < 2488069.5; jde += 411.3) {
    ln_rect_posn full{};
    ln_get_lunar_geo_posn(jde, &full, 0.0);
    const double xy = std::hypot(full.X, full.Y);
    const EclipticPosition reference = precess_from_j2000(
        {std::atan2(full.Y, full.X), std::atan2(full.Z, xy), std::hypot(xy, full.Z)}, jde);
    const EclipticPosition moon = moon_ecliptic(jde);

    const double c = std::sin(moon.lat_rad) * std::sin(reference.lat_rad) +
                     std::cos(moon.lat_rad) * std::cos(reference.lat_rad) *
                         std::cos(moon.lon_rad - reference.lon_rad);
    const double arcsec = std::acos(std::min(1.0, c)) / deg * 3600.0;
    EXPECT_LT(arcsec, 15.0) << "JDE " << jde;
    EXPECT_LT(std::abs(moon.distance - reference.distance), 20.0) << "JDE " << jde;
  }
}

TEST(MeeusExamples, EclipticToEquatorialPollux) {
  // Example 13.a read backwards: lambda 113.215630, beta 6.684170,
  // eps 23.4392911 give alpha 116.328942, delta 28.026183.
  const EquatorialPosition e =
      ecliptic_to_equatorial(113.215630 * deg, 6.684170 * deg, 23.4392911 * deg);
  EXPECT_NEAR(e.ra_rad / deg, 116.328942, 2e-6);
  EXPECT_NEAR(e.dec_rad / deg, 28.026183, 2e-6);
}

TEST(MeeusExamples, EquatorialToHorizontalVenusFromWashington) {
  // Example 13.b: H = 64.352133 deg, delta = -6 deg 43' 11.61",
  // phi = 38 deg 55' 17" give A = 68.0337 deg (from south), h = 15.1249 deg.
  const HorizontalPosition h =
      equatorial_to_horizontal(64.352133 * deg, dms(-6, 43, 11.61) * deg, dms(38, 55, 17) * deg);
  EXPECT_NEAR(h.azimuth_from_south_rad / deg, 68.0337, 0.0001);
  EXPECT_NEAR(h.altitude_rad / deg, 15.1249, 0.0001);
  EXPECT_NEAR(azimuth_from_north_deg(h.azimuth_from_south_rad), 248.0337, 0.0001);
}

TEST(MeeusExamples, TopocentricMarsFromPalomar) {
  // Examples 11.a and 40.a: Palomar, phi = 33 deg 21' 22", 1706 m,
  // L = +7h47m27s (west); Mars at alpha = 339.530208, delta = -15.771083,
  // 0.37276 AU; Greenwich sidereal time 1h40m45s.
  const double lat = dms(33, 21, 22) * deg;
  const ObserverTerms terms = observer_terms(lat, 1706.0);
  EXPECT_NEAR(terms.rho_sin_phi, 0.546861, 2e-6);
  EXPECT_NEAR(terms.rho_cos_phi, 0.836339, 2e-6);

  const double sin_parallax = std::sin(8.794 / 3600.0 * deg) / 0.37276;
  const EquatorialPosition topo =
      topocentric({339.530208 * deg, -15.771083 * deg}, sin_parallax, dms(7, 47, 27) * 15.0 * deg,
                  lat, 1706.0, dms(1, 40, 45) * 15.0 * deg);
  // alpha' = 22h38m08.54s, delta' = -15 deg 46' 30.0".
  EXPECT_NEAR(topo.ra_rad / deg, dms(22, 38, 8.54) * 15.0, 0.01 * 15.0 / 3600.0);
  EXPECT_NEAR(topo.dec_rad / deg, dms(-15, 46, 30.0), 0.1 / 3600.0);
}

// ---------------------------------------------------------------------------
// Conventions

TEST(SunMoonConventions, AzimuthCountsFromNorthWithinOneTurn) {
  const double pi = std::numbers::pi;
  EXPECT_DOUBLE_EQ(azimuth_from_north_deg(0.0), 180.0);       // south
  EXPECT_DOUBLE_EQ(azimuth_from_north_deg(pi / 2.0), 270.0);  // west
  EXPECT_DOUBLE_EQ(azimuth_from_north_deg(-pi / 2.0), 90.0);  // east
  for (const double a : {pi, -pi, std::nextafter(-pi, 0.0), std::nextafter(pi, 0.0), -1e-300}) {
    const double az = azimuth_from_north_deg(a);
    EXPECT_GE(az, 0.0) << a;
    EXPECT_LT(az, 360.0) << a;
  }
}

TEST(SunMoonConventions, BodyNames) {
  EXPECT_EQ(body_name(Body::sun), "sun");
  EXPECT_EQ(body_name(Body::moon), "moon");
  EXPECT_EQ(parse_body("sun"), Body::sun);
  EXPECT_EQ(parse_body("moon"), Body::moon);
  EXPECT_EQ(parse_body("Sun"), std::nullopt);
  EXPECT_EQ(parse_body(""), std::nullopt);
}

TEST(SunMoonConventions, EveryStationAndInstantYieldsNumbers) {
  // Poles, the date line, a mountain top, and the ends of the span an
  // instant can hold (1678 to 2262), past 2150 on the Delta T parabola.
  const GroundStation stations[] = {station(90.0, 0.0), station(-90.0, 0.0), station(0.0, 180.0),
                                    station(0.0, -180.0), station(27.99, 86.93, 8849)};
  const UtcTime instants[] = {utc(1680, 1, 1), utc(2000, 1, 1, 12), utc(2261, 12, 31, 23, 59)};
  for (const auto& g : stations) {
    for (const auto t : instants) {
      for (const Body body : {Body::sun, Body::moon}) {
        const BodyPosition p = body_position(body, g, t);
        EXPECT_GE(p.azimuth_deg, 0.0);
        EXPECT_LT(p.azimuth_deg, 360.0);
        EXPECT_GE(p.elevation_deg, -90.0);
        EXPECT_LE(p.elevation_deg, 90.0);
        EXPECT_GT(p.distance_km, body == Body::sun ? 147.0e6 : 356000.0);
        EXPECT_LT(p.distance_km, body == Body::sun ? 152.2e6 : 407000.0);
      }
    }
  }
  // The station's choice of body is the body's own computation.
  const UtcTime t = utc(2024, 4, 8, 18, 18);
  EXPECT_EQ(body_position(Body::sun, stations[4], t).elevation_deg,
            sun_position(stations[4], t).elevation_deg);
  EXPECT_EQ(body_position(Body::moon, stations[4], t).elevation_deg,
            moon_position(stations[4], t).elevation_deg);
}

// ---------------------------------------------------------------------------
// Properties of the positions

TEST(SunPosition, DistanceIsTheRadiusVectorWhateverTheStation) {
  const UtcTime t = utc(2021, 3, 14, 9, 26, 53.5);
  const double expected = sun_ecliptic(time_scales(t).jde).distance * astronomical_unit_km;
  for (const auto& g : {station(0, 0), station(51.5, -0.1, 20), station(-77.8, 166.7),
                        station(19.8, -155.5, 4205)}) {
    EXPECT_EQ(sun_position(g, t).distance_km, expected);
  }
  EXPECT_GT(expected, 147.0e6);  // between perihelion and aphelion
  EXPECT_LT(expected, 152.2e6);
}

TEST(SunPosition, StandsSouthAtNoonNorthOfItsDeclinationAndNorthSouthOfIt) {
  struct Case {
    const char* what;
    UtcTime day;
    GroundStation station;
    double expected_az;
  };
  const Case cases[] = {
      {"June, mid-northern", utc(2023, 6, 21), station(51.5, -0.1), 180.0},
      {"June, tropics below the Sun", utc(2023, 6, 21), station(10.0, 100.0), 0.0},
      {"June, southern", utc(2023, 6, 21), station(-33.9, 151.2), 0.0},
      {"December, tropics above the Sun", utc(2023, 12, 22), station(-10.0, -60.0), 180.0},
      {"December, southern", utc(2023, 12, 22), station(-45.0, 170.0), 0.0},
      {"December, arctic", utc(2023, 12, 22), station(60.0, 25.0), 180.0},
  };
  for (const auto& c : cases) {
    // Local solar noon is the highest elevation of the day: golden-section
    // search within four hours of noon by the clock of the station's meridian.
    const double mean_noon_s = (12.0 - c.station.lon_deg / 15.0) * 3600.0;
    auto elevation = [&](double s) {
      return sun_position(c.station, c.day + duration_cast<nanoseconds>(duration<double>{s}))
          .elevation_deg;
    };
    double lo = mean_noon_s - 4 * 3600.0;
    double hi = mean_noon_s + 4 * 3600.0;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    while (hi - lo > 0.01) {
      const double a = hi - ratio * (hi - lo);
      const double b = lo + ratio * (hi - lo);
      if (elevation(a) > elevation(b)) {
        hi = b;
      } else {
        lo = a;
      }
    }
    const double noon_s = (lo + hi) / 2.0;
    const BodyPosition p =
        sun_position(c.station, c.day + duration_cast<nanoseconds>(duration<double>{noon_s}));
    EXPECT_NEAR(angle_diff_deg(p.azimuth_deg, c.expected_az), 0.0, 0.05) << c.what;
    EXPECT_GT(p.elevation_deg, 0.0) << c.what;
  }
}

TEST(MoonPosition, DistanceIsGeocentricWhateverTheStation) {
  const UtcTime t = utc(2024, 4, 8, 18, 18);
  const double geocentric = moon_ecliptic(time_scales(t).jde).distance;
  for (const auto& g : {station(0, 0), station(32.0, -100.0, 1200), station(-77.8, 166.7),
                        station(78.2, 15.6), station(-16.35, -68.13, 5230)}) {
    EXPECT_EQ(moon_position(g, t).distance_km, geocentric);
  }
  EXPECT_GT(geocentric, 356000.0);
  EXPECT_LT(geocentric, 407000.0);
}

// The Moon's geocentric elevation at a station, without the parallax.
double geocentric_moon_elevation_deg(const GroundStation& g, UtcTime t) {
  const TimeScales s = time_scales(t);
  const EclipticPosition moon = moon_ecliptic(s.jde);
  const EquatorialPosition e =
      ecliptic_to_equatorial(moon.lon_rad, moon.lat_rad, mean_obliquity_rad(s.jde));
  return equatorial_to_horizontal(s.sidereal_rad + g.lon_deg * deg - e.ra_rad, e.dec_rad,
                                  g.lat_deg * deg)
             .altitude_rad /
         deg;
}

TEST(MoonPosition, ParallaxLowersElevationByAtMostTheHorizontalParallax) {
  const UtcTime t = utc(2019, 7, 2, 19, 24);
  const TimeScales s = time_scales(t);
  const EclipticPosition moon = moon_ecliptic(s.jde);
  const double parallax_deg = std::asin(parallax_earth_radius_km / moon.distance) / deg;
  const EquatorialPosition e =
      ecliptic_to_equatorial(moon.lon_rad, moon.lat_rad, mean_obliquity_rad(s.jde));

  // Sea-level stations all round the globe: the Moon never sinks by more than
  // the horizontal parallax. Near the zenith the ellipsoid's tilt of the
  // vertical may move it a few thousandths of a degree either way.
  for (double lat = -85.0; lat <= 85.0; lat += 17.0) {
    for (double lon = -180.0; lon < 180.0; lon += 24.0) {
      const GroundStation g = station(lat, lon);
      const double drop = geocentric_moon_elevation_deg(g, t) - moon_position(g, t).elevation_deg;
      EXPECT_LE(drop, parallax_deg) << lat << " " << lon;
      EXPECT_GE(drop, -0.01) << lat << " " << lon;
    }
  }

  // On the equator with the Moon on the geocentric horizon: the full amount.
  const double horizon_lon = (e.ra_rad - s.sidereal_rad) / deg + 90.0;
  const GroundStation at_horizon = station(0.0, std::remainder(horizon_lon, 360.0));
  EXPECT_NEAR(geocentric_moon_elevation_deg(at_horizon, t), 0.0, 1e-9);
  const double horizon_drop = -moon_position(at_horizon, t).elevation_deg;
  EXPECT_LE(horizon_drop, parallax_deg);
  EXPECT_GE(horizon_drop, 0.999 * parallax_deg);

  // Under the Moon: next to nothing.
  const GroundStation below =
      station(e.dec_rad / deg, std::remainder((e.ra_rad - s.sidereal_rad) / deg, 360.0));
  EXPECT_NEAR(geocentric_moon_elevation_deg(below, t), 90.0, 1e-6);
  EXPECT_NEAR(moon_position(below, t).elevation_deg, 90.0, 0.01 * parallax_deg);
}

// ---------------------------------------------------------------------------
// Cross-check against ERFA, run at test time

struct ReferenceCase {
  GroundStation station;
  int year;
  unsigned month, day;
  int hour, minute;
  double second;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SunMoonReference, AgreesWithErfaAcrossStationsAndDecades) {
  const GroundStation stations[] = {
      station(52.2, 0.12, 20),        // Cambridge
      station(-33.87, 151.21, 40),    // Sydney
      station(78.22, 15.65, 10),      // Longyearbyen
      station(-77.85, 166.67, 24),    // McMurdo
      station(19.82, -155.47, 4205),  // Mauna Kea
      station(-16.35, -68.13, 5230),  // Chacaltaya
      station(-0.18, -78.47, 2850),   // Quito
  };
  struct Instant {
    int year;
    unsigned month, day;
    int hour, minute;
    double second;
  };
  const Instant instants[] = {
      {1975, 3, 1, 6, 30, 0.0},  {1983, 7, 15, 18, 0, 0.0},   {1991, 11, 2, 0, 0, 0.0},
      {1999, 8, 11, 11, 3, 7.5}, {2004, 12, 26, 0, 58, 53.0}, {2012, 6, 20, 23, 9, 0.0},
      {2019, 7, 2, 19, 24, 0.0}, {2024, 4, 8, 18, 18, 29.25}, {2031, 1, 15, 12, 0, 0.0},
      {2038, 9, 30, 3, 45, 0.0},
  };
  std::vector<ReferenceCase> cases;
  for (const auto& g : stations) {
    for (const auto& i : instants) {
      cases.push_back({g, i.year, i.month, i.day, i.hour, i.minute, i.second});
    }
  }

  const auto dir =
      std::filesystem::temp_directory_path() / ("tarnwick_sun_moon_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "cases.txt";
  const auto output = dir / "reference.txt";
  const auto errors = dir / "stderr.txt";
  {
    std::ofstream in(input);
    in.precision(17);
    for (const auto& c : cases) {
      in << c.station.lat_deg << ' ' << c.station.lon_deg << ' ' << c.station.alt_m << ' ' << c.year
         << ' ' << c.month << ' ' << c.day << ' ' << c.hour << ' ' << c.minute << ' ' << c.second
         << '\n';
    }
  }
  const std::string script = std::string(TARNWICK_TEST_DIR) + "/core/orbits/sun_moon_reference.py";
  const std::string command = "/usr/bin/python3 '" + script + "' '" + input.string() + "' '" +
                              output.string() + "' 2> '" + errors.string() + "'";
  const int status = std::system(command.c_str());
  const std::string reference = read_file(output);
  const std::string stderr_text = read_file(errors);
  std::filesystem::remove_all(dir);
  // A missing interpreter or ERFA module is a failure, not a skip.
  ASSERT_EQ(status, 0) << "reference script failed: " << command << "\n" << stderr_text;

  // ERFA gives geometric positions here: no aberration or light time, no
  // nutation, no refraction, and the Sun without parallax (see the script).
  // Its Moon is the same abridged series as the station's (which the test
  // above checks against the full theory), so this comparison checks the
  // chain around the series: time scales, frames, obliquity, sidereal angle
  // and parallax. What remains is measured at 0.0002 deg for the Sun
  // (precession models, ephemerides) and 0.0026 deg and 0.5 km for the Moon
  // (TT - UT from leap seconds against Delta T); the bounds leave room for
  // that and still catch a step of the chain left out.
  constexpr double sun_tolerance_deg = 0.002;
  constexpr double moon_tolerance_deg = 0.005;
  std::istringstream lines(reference);
  std::size_t n = 0;
  for (const auto& c : cases) {
    double sun_az, sun_el, sun_km, moon_az, moon_el, moon_km;
    ASSERT_TRUE(lines >> sun_az >> sun_el >> sun_km >> moon_az >> moon_el >> moon_km)
        << "reference output ends after " << n << " cases";
    ++n;
    const UtcTime t = utc(c.year, c.month, c.day, c.hour, c.minute, c.second);
    const BodyPosition sun = sun_position(c.station, t);
    const BodyPosition moon = moon_position(c.station, t);
    const std::string where = "case " + std::to_string(n) + ": " +
                              std::to_string(c.station.lat_deg) + " " +
                              std::to_string(c.station.lon_deg) + " " + std::to_string(c.year) +
                              "-" + std::to_string(c.month) + "-" + std::to_string(c.day);

    // The angle on the sky: an azimuth difference counts for less the higher
    // the body stands, and means nothing at the zenith.
    EXPECT_LE(separation_deg(sun.azimuth_deg, sun.elevation_deg, sun_az, sun_el), sun_tolerance_deg)
        << where;
    EXPECT_NEAR(sun.elevation_deg, sun_el, sun_tolerance_deg) << where;
    EXPECT_NEAR(sun.distance_km, sun_km, 1e-7 * sun_km) << where;

    EXPECT_LE(separation_deg(moon.azimuth_deg, moon.elevation_deg, moon_az, moon_el),
              moon_tolerance_deg)
        << where;
    EXPECT_NEAR(moon.elevation_deg, moon_el, moon_tolerance_deg) << where;
    EXPECT_NEAR(moon.distance_km, moon_km, 2.0) << where;
  }
  double extra = 0.0;
  EXPECT_FALSE(lines >> extra) << "reference output has extra lines";
}

}  // namespace
}  // namespace tarnwick
