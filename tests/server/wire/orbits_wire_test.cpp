/*
 * Checks the JSON forms of orbit results. Pass times become RFC 3339 text that keeps their
 * fraction, and an unset LOS becomes null. Doppler frequencies stay null until they are set. Look
 * angles, body positions and TLE cache info each use their own key names. Each test builds a
 * value, serializes it with to_json and compares the wire text, whose keys come out sorted.
 */
#include "wire/orbits_wire.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "common/time_text.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Lets expectations be written as literal instants; every input here is valid RFC 3339.
UtcTime at(std::string_view rfc3339) {
  return *parse_rfc3339(rfc3339);
}

TEST(OrbitsWire, PassTimesAreRfc3339AndAMissingLosIsNull) {
  Pass p;
  p.satellite_name = "ISS (ZARYA)";
  p.norad_id = 25544;
  p.orbit_number = 45600;
  p.aos_time = at("2025-03-01T14:02:07.5Z");
  p.max_elevation_deg = 42.5;
  p.max_elevation_time = at("2025-03-01T14:07:22Z");
  // A half second prints as .500, while whole seconds such as 14:07:22 print no fraction.
  EXPECT_EQ(json::to_wire(to_json(p)),
            R"json({"aos_time":"2025-03-01T14:02:07.500Z","los_time":null,)json"
            R"json("max_elevation_deg":42.5,"max_elevation_time":"2025-03-01T14:07:22Z",)json"
            R"json("norad_id":25544,"orbit_number":45600,"satellite_name":"ISS (ZARYA)"})json");
  p.los_time = at("2025-03-01T14:12:00Z") + 123456789ns;
  // Adding 123456789 ns widens the fraction to all nine digits, so no precision is lost.
  EXPECT_EQ(to_json(p)["los_time"], "2025-03-01T14:12:00.123456789Z");
}

TEST(OrbitsWire, DopplerWithoutANominalHasNullFrequencies) {
  DopplerResult d;
  d.range_rate_km_s = -3.25;
  // Only the range rate is set, so all four frequency fields are null.
  EXPECT_EQ(json::to_wire(to_json(d)),
            R"({"downlink_hz":null,"downlink_shift_hz":null,"range_rate_km_s":-3.25,)"
            R"("uplink_hz":null,"uplink_shift_hz":null})");
  d.downlink_hz = 437800010.5;
  d.downlink_shift_hz = 10.5;
  d.uplink_hz = 145990000.0;
  d.uplink_shift_hz = -10000.0;
  // Whole doubles keep a trailing .0 on the wire, as in 145990000.0.
  EXPECT_EQ(json::to_wire(to_json(d)),
            R"({"downlink_hz":437800010.5,"downlink_shift_hz":10.5,"range_rate_km_s":-3.25,)"
            R"("uplink_hz":145990000.0,"uplink_shift_hz":-10000.0})");
}

TEST(OrbitsWire, LookAnglesBodyPositionAndCacheSummary) {
  // The constructor order differs: LookAngles takes azimuth, elevation and range, while
  // BodyPosition's 123.5, -4.25 and 384400.0 land in azimuth_deg, elevation_deg and distance_km.
  EXPECT_EQ(json::to_wire(to_json(LookAngles{359.5, -0.25, 2150.0})),
            R"({"az_deg":359.5,"el_deg":-0.25,"range_km":2150.0})");
  EXPECT_EQ(json::to_wire(to_json(BodyPosition{123.5, -4.25, 384400.0})),
            R"({"azimuth_deg":123.5,"distance_km":384400.0,"elevation_deg":-4.25})");
  EXPECT_EQ(json::to_wire(to_json(TleCacheInfo{at("2025-03-01T14:02:07Z"), 50})),
            R"({"count":50,"fetched_at":"2025-03-01T14:02:07Z"})");
}

}  // namespace
}  // namespace tarnwick
