// get_pass_details over a real WebSocket, checked against look angles
// computed here from the same element cache.

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include "common/time_text.hpp"
#include "orbits/predict.hpp"
#include "orbits/tle_cache.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

std::string now_text() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}", now);
}

UtcTime at(const Json& text) {
  auto t = parse_rfc3339(text.get<std::string>());
  EXPECT_TRUE(t) << text;
  return t.value_or(UtcTime{});
}

class PassDetails : public ::testing::Test {
 protected:
  TempHome home;
  TestServer server;
  WsClient ws{server.port()};
  GroundStation station{};

  Json call(const std::string& cmd, const Json& args = Json::object()) {
    return ws.call(cmd, args);
  }

  void SetUp() override {
    station.name = "Loft";
    station.lat_deg = 51.5;
    station.lon_deg = -0.12;
    station.alt_m = 20;
    ASSERT_EQ(call("set_ground_station", {{"station",
                                           {{"name", station.name},
                                            {"lat_deg", station.lat_deg},
                                            {"lon_deg", station.lon_deg},
                                            {"alt_m", station.alt_m}}}})["ok"],
              true);
  }

  double elevation(const Elements& e, UtcTime t) { return look_angles(station, e, t)->el_deg; }
};

TEST_F(PassDetails, DirectionsAndRefinedMaximumMatchLookAngles) {
  EXPECT_EQ(
      call("get_pass_details", {{"noradId", 25544}, {"aosTime", "2026-01-01T00:00:00Z"}})["error"],
      "No TLE cache yet -- click Refresh TLEs.");

  FakeElementService service(200, sample_elements_json(now_text()));
  ASSERT_EQ(call("refresh_tle_cache")["ok"], true);
  auto passes = call("get_passes", {{"hours", 24}, {"minMaxElevationDeg", 0}})["result"];
  const auto cache = load_tle_cache();
  ASSERT_TRUE(cache);

  int checked = 0;
  for (const auto& p : passes) {
    if (p["los_time"].is_null() || checked == 4) {
      continue;
    }
    const auto elements = find_elements(*cache, p["norad_id"].get<std::uint64_t>());
    ASSERT_TRUE(elements);
    const UtcTime aos = at(p["aos_time"]);
    const UtcTime los = at(p["los_time"]);
    auto r =
        call("get_pass_details",
             {{"noradId", p["norad_id"]}, {"aosTime", p["aos_time"]}, {"losTime", p["los_time"]}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Json& d = r["result"];
    const std::string keys = d.dump();
    EXPECT_LT(keys.find("aos_az_deg"), keys.find("los_az_deg"));

    EXPECT_NEAR(d["aos_az_deg"].get<double>(), look_angles(station, *elements, aos)->az_deg, 1e-9);
    EXPECT_NEAR(d["los_az_deg"].get<double>(), look_angles(station, *elements, los)->az_deg, 1e-9);
    const UtcTime max_t = at(d["max_time"]);
    const auto peak = look_angles(station, *elements, max_t);
    EXPECT_NEAR(d["max_el_deg"].get<double>(), peak->el_deg, 1e-6);
    EXPECT_NEAR(d["max_az_deg"].get<double>(), peak->az_deg, 1e-6);
    EXPECT_TRUE(aos <= max_t && max_t <= los);

    // A fine search: every second, then every 10 ms around the best second.
    UtcTime best = aos;
    for (UtcTime t = aos; t <= los; t += 1s) {
      if (elevation(*elements, t) > elevation(*elements, best)) {
        best = t;
      }
    }
    double fine = elevation(*elements, best);
    for (UtcTime t = best - 1s; t <= best + 1s; t += 10ms) {
      fine = std::max(fine, elevation(*elements, t));
    }
    EXPECT_NEAR(d["max_el_deg"].get<double>(), fine, 0.01) << p.dump();
    // The sampled maximum of the search never lies above the refined one
    // by more than one millisecond of motion: the propagator takes whole
    // milliseconds since the epoch while the station turns on, so the
    // elevation steps by up to the satellite's angular rate (at most about
    // 1 degree a second for a low orbit) times 1 ms between samples.
    EXPECT_GE(d["max_el_deg"].get<double>() + 1e-3, p["max_elevation_deg"].get<double>());
    EXPECT_TRUE(d["rise_time"].is_null());
    EXPECT_EQ(at(d["elements_epoch"]), elements->epoch);

    // Asked from the middle of the pass, as for a pass under way, the real
    // rise is told.
    auto mid = call("get_pass_details", {{"noradId", p["norad_id"]},
                                         {"aosTime", d["max_time"]},
                                         {"losTime", p["los_time"]}})["result"];
    ASSERT_FALSE(mid["rise_time"].is_null()) << mid.dump();
    EXPECT_LT(std::chrono::abs(at(mid["rise_time"]) - aos), 100ms);
    ++checked;
  }
  EXPECT_EQ(checked, 4);

  // Without LOS the pass is followed until it sets.
  const Json& first = passes[0];
  auto open =
      call("get_pass_details",
           {{"noradId", first["norad_id"]}, {"aosTime", first["aos_time"]}, {"losTime", nullptr}});
  ASSERT_EQ(open["ok"], true) << open.dump();
  EXPECT_TRUE(open["result"]["los_az_deg"].is_null());

  EXPECT_EQ(call("get_pass_details", {{"noradId", 12345}, {"aosTime", first["aos_time"]}})["error"],
            "No TLE for NORAD 12345 -- refresh TLEs in Station Setup.");
  EXPECT_EQ(call("get_pass_details", {{"noradId", 25544}, {"aosTime", "tomorrow"}})["error"],
            "bad arguments: aosTime: not an RFC 3339 time: tomorrow");
  EXPECT_EQ(call("get_pass_details", {{"noradId", 25544}})["error"],
            "bad arguments: missing field `aosTime`");
}

}  // namespace
}  // namespace tarnwick::testing
