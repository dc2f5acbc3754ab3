// The target commands and body tracks over a real WebSocket, on a simulated
// clock so that every instant the server reads is known, against the
// simulated GS-232B controller.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/time_text.hpp"
#include "gs232b_simulator.hpp"
#include "orbits/predict.hpp"
#include "orbits/sun_moon.hpp"
#include "orbits/tle_cache.hpp"
#include "orbits/tle_cache_file.hpp"
#include "positioner/gs232b_codec.hpp"
#include "simulated_clock.hpp"
#include "support/must.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// One instant is the elements' epoch, the cache's epoch and the simulated clock's starting time,
// so angles computed locally and by the server start from the same reference.
const UtcTime epoch = *parse_rfc3339("2025-03-01T12:00:00Z");
const GroundStation station{"Tarn", 52.2, 0.12, 30.0, true, 80.0};

// The mean anomaly is the only parameter so tests can move the satellite along the same orbit, for
// example 280.1 against 250.0. The catalogue number 90001 matches the default that target() sends.
Elements leo(double mean_anomaly = 280.1) {
  Elements e;
  e.object_name = "TESTSAT";
  e.norad_cat_id = 90001;
  e.epoch = epoch;
  e.inclination = 97.6;
  e.ra_of_asc_node = 120.5;
  e.eccentricity = 0.0005;
  e.arg_of_pericenter = 80.0;
  e.mean_anomaly = mean_anomaly;
  e.mean_motion = 15.2;
  e.bstar = 0.0002;
  return e;
}

// The first pass the predictor finds for this station and element set, computed once for every
// test; at(0) throws std::out_of_range if the list comes back empty.
const Pass pass = [] {
  auto passes = predict_passes(station, std::vector<Elements>{leo()}, epoch, 24, 5.0);
  return passes.value().at(0);
}();

// Members are built in declaration order: the temporary home, the controller simulator, the clock,
// a server driven by that clock, then a client on the server's port. The client must come after
// the server because it reads server.port().
class TargetCommands : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<sim::Gs232bSimulator> controller = must(sim::Gs232bSimulator::start({}));
  std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>(epoch);
  TestServer server{{}, "127.0.0.1", on_clock(clock)};
  WsClient ws{server.port()};

  void SetUp() override {
    // The server gets the same position and an 80 degree flip elevation as the local `station`, so
    // local look angles and server answers can be compared exactly.
    ok("set_ground_station", {{"station",
                               {{"name", station.name},
                                {"lat_deg", station.lat_deg},
                                {"lon_deg", station.lon_deg},
                                {"alt_m", station.alt_m},
                                {"debug_logging", true},
                                {"flip_mode_elevation_deg", 80.0}}}});
    // Cleared after the station is set, so every count_captured in a test counts only what the
    // test itself caused.
    clear_captured_log();
  }

  // EXPECT rather than ASSERT lets the test go on; on failure the returned result is whatever the
  // reply holds, often null.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  }
  // Returns the empty string when the reply carries no "error" field.
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
    return r.value("error", "");
  }
  // AOS and LOS are sent as raw text and only when given, so tests can leave them out or send text
  // that does not parse, such as "yesterday".
  void target(std::optional<std::string> aos, std::optional<std::string> los,
              std::uint64_t norad = 90001) {
    Json args = {{"mission", "TESTSAT"}, {"mode", "FM"}, {"noradId", norad}};
    if (aos) {
      args["aosTime"] = *aos;
    }
    if (los) {
      args["losTime"] = *los;
    }
    ok("set_mission_status", args);
  }
  void connect() {
    // The rotator is a G-5500 on the simulator's serial link; clearing afterwards drops the
    // connect traffic, so wire() shows only what a test causes.
    ok("set_rotator_config",
       {{"config", {{"kind", "g5500"}, {"port", controller->link_path()}, {"baud_rate", 9600}}}});
    ok("positioner_connect");
    controller->clear_received();
  }
  std::vector<std::string> wire() {
    // The pause lets lines already written reach the simulator before they are read; the result
    // holds every line since the last clear_received().
    std::this_thread::sleep_for(50ms);
    std::vector<std::string> out;
    for (const auto& line : controller->received()) {
      out.push_back(line.text);
    }
    return out;
  }
  // Moves the clock once the track sleeps after its `round`-th round (from
  // one), so the next round reads `t`.
  void next_round(int round, UtcTime t) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // With round 0 the loop never waits, so the clock is set before the first round reads it; with
    // round 1 it waits for the first sleep.
    while (clock->sleeps() < round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(clock->sleeps(), round) << "the track did not sleep after its round";
    // Setting the clock only after that sleep means the next round reads exactly `t`.
    clock->set(t);
  }
  // Waits until the body track status satisfies `wanted`.
  Json wait_body(const std::function<bool(const Json&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    Json s;
    // Polls every 2 ms for up to 5 s; on timeout the last status is still returned, so the
    // caller's own checks report what was seen.
    while (std::chrono::steady_clock::now() < deadline) {
      s = ok("get_body_track_status");
      if (wanted(s)) {
        return s;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "body track status never matched; last " << s.dump();
    return s;
  }
};

std::string rfc(UtcTime t) {
  return format_rfc3339_utc(t);
}

TEST_F(TargetCommands, PreviewCoversTheWindowInFiveSecondSteps) {
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
  const UtcTime aos = pass.aos_time;
  // The same AOS written with an offset.
  const std::string aos_offset = format_rfc3339_utc(aos).substr(0, 19) + "+00:00";
  struct Case {
    std::string name;
    std::string aos;
    std::optional<std::string> los;
    std::size_t points;
    std::int64_t last_t_ms;
  };
  // Points are 5 s apart from AOS: ten minutes gives 600 / 5 + 1 = 121 points ending at 600000 ms.
  // A LOS 3 s off the grid still ends at the last grid point. Without a usable LOS the window is
  // two hours: 7200 / 5 + 1 = 1441 points. One minute gives 13.
  const std::vector<Case> cases = {
      {"los ten minutes on", rfc(aos), rfc(aos + 10min), 121, 600'000},
      {"los not on the grid", rfc(aos), rfc(aos + 10min + 3s), 121, 600'000},
      {"no los", rfc(aos), std::nullopt, 1441, 7'200'000},
      {"unparseable los", rfc(aos), "soon", 1441, 7'200'000},
      {"aos with an offset", aos_offset, rfc(aos + 1min), 13, 60'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call replaces the mission status, so every case previews only its own window against
    // the cache saved once above.
    target(c.aos, c.los);
    auto points = ok("get_track_preview");
    ASSERT_EQ(points.size(), c.points);
    EXPECT_EQ(points.front()["t_ms"], 0);
    EXPECT_EQ(points.back()["t_ms"], c.last_t_ms);
    EXPECT_EQ(points[1]["t_ms"], 5000);
  }
  // A point is the look at its instant, to the tenth of a degree.
  target(rfc(aos), rfc(aos + 10min));
  // Index 60 is 60 × 5 s = 300 s after AOS; the 0.051 tolerance allows for values rounded to a
  // tenth of a degree.
  auto points = ok("get_track_preview");
  auto look = look_angles(station, leo(), aos + 300s).value();
  EXPECT_NEAR(points[60]["az_deg"].get<double>(), look.az_deg, 0.051);
  EXPECT_NEAR(points[60]["el_deg"].get<double>(), look.el_deg, 0.051);
}

TEST_F(TargetCommands, PreviewRefusals) {
  const std::string aos = rfc(pass.aos_time);
  // The refusals come in the order the server checks them: target, AOS, cache, element set for the
  // number, window range, propagation.
  EXPECT_EQ(error("get_track_preview"), "no active satellite target selected");
  target(std::nullopt, std::nullopt);
  EXPECT_EQ(error("get_track_preview"), "active target has no AOS time");
  // An AOS that does not parse is reported the same way as a missing one.
  target("yesterday", std::nullopt);
  EXPECT_EQ(error("get_track_preview"), "active target has no AOS time");
  target(aos, std::nullopt);
  EXPECT_EQ(error("get_track_preview"), "No TLE cache -- refresh TLEs in Station Setup first.");
  // A file that is not an element cache counts as none.
  std::filesystem::create_directories(tle_cache_path().parent_path());
  std::ofstream(tle_cache_path()) << "{ not a cache";
  EXPECT_EQ(error("get_track_preview"), "No TLE cache -- refresh TLEs in Station Setup first.");
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
  target(aos, std::nullopt, 12345);
  EXPECT_EQ(error("get_track_preview"), "No TLE for NORAD 12345 -- refresh TLEs in Station Setup.");
  // A window whose times do not fit the samples' milliseconds.
  const UtcTime far = pass.aos_time + std::chrono::days(30);
  // Thirty days after AOS is beyond the 24 days either side that the message names.
  target(aos, rfc(far));
  EXPECT_EQ(error("get_track_preview"),
            "the track from " + format_utc_display(pass.aos_time) + " to " +
                format_utc_display(far) + " is too far from its reference " +
                format_utc_display(pass.aos_time) + " (at most 24 days either side)");
  // An element set the propagator refuses.
  Elements broken = leo();
  // A mean motion of zero is refused by the propagator, and its reason is passed through in the
  // error text.
  broken.mean_motion = 0;
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {broken}}));
  target(aos, std::nullopt);
  EXPECT_EQ(error("get_track_preview"),
            "cannot propagate NORAD 90001: mean motion out of range: 0 rev/day (must be above "
            "zero)");
}

TEST_F(TargetCommands, PreviewOfALosBeforeItsAosIsEmpty) {
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
  // A LOS one second before AOS gives an empty list, not an error.
  target(rfc(pass.aos_time), rfc(pass.aos_time - 1s));
  EXPECT_EQ(ok("get_track_preview"), Json::array());
}

TEST_F(TargetCommands, LiveAnswersAreNullWhileAPieceIsMissing) {
  const Json doppler_args = {{"downlinkNominalHz", 145.8e6}};
  // Both live commands answer null instead of failing while the target, the cache or a usable
  // element set is missing.
  auto both_null = [&](const std::string& why) {
    SCOPED_TRACE(why);
    EXPECT_TRUE(ok("get_target_now_position").is_null());
    EXPECT_TRUE(ok("get_target_doppler", doppler_args).is_null());
  };
  both_null("no target");
  target(rfc(pass.aos_time), std::nullopt);
  both_null("no cache");
  std::filesystem::create_directories(tle_cache_path().parent_path());
  std::ofstream(tle_cache_path()) << "{ not a cache";
  both_null("a file that is not a cache");
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {}}));
  both_null("no element set");
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo(280.1)}}));
  target(rfc(pass.aos_time), std::nullopt, 12345);
  both_null("no element set for the target's number");
  target(rfc(pass.aos_time), std::nullopt);
  Elements broken = leo();
  broken.mean_motion = 0;
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {broken}}));
  both_null("an element set the propagator refuses");
  target(std::nullopt, std::nullopt);
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
  // The live position needs no AOS; a target with neither time still gets an answer.
  EXPECT_FALSE(ok("get_target_now_position").is_null()) << "no AOS is no obstacle";
}

TEST_F(TargetCommands, NowPositionFollowsTheCacheFile) {
  target(rfc(pass.aos_time), std::nullopt);
  // The clock is fixed, so each iteration differs only in the cached elements.
  clock->set(pass.max_elevation_time);
  for (double mean_anomaly : {280.1, 250.0, 280.1}) {
    SCOPED_TRACE(mean_anomaly);
    // A refresh replaces the file; the next call sees it.
    ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo(mean_anomaly)}}));
    auto now = ok("get_target_now_position");
    auto look = look_angles(station, leo(mean_anomaly), pass.max_elevation_time).value();
    // Exact equality means the server uses the same look-angle computation at the clock's instant.
    EXPECT_DOUBLE_EQ(now["az_deg"].get<double>(), look.az_deg);
    EXPECT_DOUBLE_EQ(now["el_deg"].get<double>(), look.el_deg);
    EXPECT_FALSE(now.contains("range_km"));
  }
  // A hand edit in place, same size, is seen too.
  std::string text = tle_cache_to_file(TleCache{epoch, {leo(280.1)}});
  // "250.0" has the same length as "280.1", so the rewritten file keeps its size.
  const auto at = text.find("280.1");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 5, "250.0");
  {
    // Opening with in|out does not truncate; the bytes are overwritten in place. The test expects
    // the next call to reflect the edit anyway.
    std::ofstream f(tle_cache_path(), std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  auto now = ok("get_target_now_position");
  EXPECT_DOUBLE_EQ(now["az_deg"].get<double>(),
                   look_angles(station, leo(250.0), pass.max_elevation_time).value().az_deg);
}

TEST_F(TargetCommands, DopplerAtTheStationsInstant) {
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
  target(rfc(pass.aos_time), std::nullopt);
  const UtcTime t = pass.aos_time + 2min;
  clock->set(t);
  struct Case {
    Json args;
    std::optional<double> down;
    std::optional<double> up;
  };
  // A nominal frequency that is missing or null gives null for that link's frequency and shift;
  // range rate is always returned.
  const std::vector<Case> cases = {
      {Json::object(), std::nullopt, std::nullopt},
      {{{"downlinkNominalHz", 435.3e6}, {"uplinkNominalHz", nullptr}}, 435.3e6, std::nullopt},
      {{{"uplinkNominalHz", 145.9e6}}, std::nullopt, 145.9e6},
      {{{"downlinkNominalHz", 435.3e6}, {"uplinkNominalHz", 145.9e6}}, 435.3e6, 145.9e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto got = ok("get_target_doppler", c.args);
    auto want = doppler(station, leo(), t, c.down, c.up).value();
    EXPECT_DOUBLE_EQ(got["range_rate_km_s"].get<double>(), want.range_rate_km_s);
    for (auto [key, value] : {std::pair{"downlink_hz", want.downlink_hz},
                              {"downlink_shift_hz", want.downlink_shift_hz},
                              {"uplink_hz", want.uplink_hz},
                              {"uplink_shift_hz", want.uplink_shift_hz}}) {
      // Keys are present even when their value is null.
      ASSERT_TRUE(got.contains(key)) << key;
      if (value) {
        EXPECT_DOUBLE_EQ(got[key].get<double>(), *value) << key;
      } else {
        EXPECT_TRUE(got[key].is_null()) << key;
      }
    }
  }
  // rfind with position 0 checks that the text starts with "bad arguments"; a frequency given as a
  // string is refused.
  EXPECT_EQ(error("get_target_doppler", {{"downlinkNominalHz", "loud"}}).rfind("bad arguments", 0),
            0u);
}

TEST_F(TargetCommands, SunAndMoonForTheStation) {
  // Two instants nine hours apart; equality is exact, so the server reads the simulated clock.
  for (UtcTime t : {epoch, epoch + 9h + 17min}) {
    clock->set(t);
    auto got = ok("get_sun_moon");
    for (auto [key, want] :
         {std::pair{"sun", sun_position(station, t)}, {"moon", moon_position(station, t)}}) {
      SCOPED_TRACE(key);
      EXPECT_DOUBLE_EQ(got[key]["azimuth_deg"].get<double>(), want.azimuth_deg);
      EXPECT_DOUBLE_EQ(got[key]["elevation_deg"].get<double>(), want.elevation_deg);
      EXPECT_DOUBLE_EQ(got[key]["distance_km"].get<double>(), want.distance_km);
    }
  }
}

// ---- body tracks ----

// An instant after `from` with the body's elevation on the wanted side.
UtcTime when(Body body, bool above, UtcTime from) {
  // Steps an hour at a time from `from`. The 1 degree margin keeps the chosen instant clear of the
  // horizon, so the above or below case is not decided by rounding.
  for (UtcTime t = from;; t += 1h) {
    const double el = body_position(body, station, t).elevation_deg;
    if (above ? el > 1 : el < -1) {
      return t;
    }
  }
}

TEST_F(TargetCommands, BodyTrackRoundsAboveTheHorizonSendOneCombinedGoto) {
  connect();
  const UtcTime t0 = when(Body::sun, true, epoch);
  clock->set(t0);
  EXPECT_TRUE(ok("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 0}}).is_null());
  // The log records the step as asked, 0 s, while the pause used below is raised to one second.
  EXPECT_EQ(count_captured("body track session started: Sun (step=0s)"), 1u);
  int round = 0;
  for (UtcTime t : {t0, t0 + 1s, t0 + 2s}) {
    next_round(round++, t);
    const auto sun = sun_position(station, t);
    auto s = wait_body([&](const Json& j) {
      // Matching the azimuth exactly picks out the status written by this round rather than the
      // previous one.
      return j.value("message", "") == "tracking" && j["az_deg"].get<double>() == sun.azimuth_deg;
    });
    EXPECT_EQ(s["body"], "sun");
    EXPECT_DOUBLE_EQ(s["el_deg"].get<double>(), sun.elevation_deg);
    controller->wait_for_received(1, 2s);
    EXPECT_EQ(wire(), std::vector<std::string>{
                          gs232b::goto_command(sun.azimuth_deg, sun.elevation_deg).value()});
    controller->clear_received();
  }
  // Step 0 is raised to one second: every pause between rounds is 1 s.
  const auto lengths = clock->sleep_lengths();
  ASSERT_GE(lengths.size(), 3u);
  for (auto length : lengths) {
    EXPECT_EQ(length, std::chrono::nanoseconds(1s));
  }
  EXPECT_TRUE(ok("stop_body_track_session").is_null());
  EXPECT_EQ(count_captured("body track session stop commanded"), 1u);
  EXPECT_TRUE(ok("get_body_track_status").is_null());
  // Stopping sends one stop per axis, azimuth first.
  EXPECT_EQ(wire(), (std::vector<std::string>{std::string(gs232b::stop_azimuth),
                                              std::string(gs232b::stop_elevation)}))
      << "one stop per axis, azimuth first";
}

TEST_F(TargetCommands, BodyTrackStepIsTheAskedSeconds) {
  connect();
  const UtcTime t0 = when(Body::sun, true, epoch);
  clock->set(t0);
  ok("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 7}});
  // Round 0 reads t0 as already set; each later round is moved on by exactly the 7 s step.
  next_round(1, t0 + 7s);
  next_round(2, t0 + 14s);
  for (auto length : clock->sleep_lengths()) {
    EXPECT_EQ(length, std::chrono::nanoseconds(7s));
  }
}

TEST_F(TargetCommands, BodyTrackBelowTheHorizonSendsNothing) {
  connect();
  // The moon at least 1 degree below the horizon; the status still updates each round while no
  // command is sent.
  const UtcTime t0 = when(Body::moon, false, epoch);
  clock->set(t0);
  ok("start_body_track_session", {{"body", "moon"}, {"stepSeconds", 5}});
  EXPECT_EQ(count_captured("body track session started: Moon (step=5s)"), 1u);
  int round = 0;
  for (UtcTime t : {t0, t0 + 5s}) {
    next_round(round++, t);
    const auto moon = moon_position(station, t);
    auto s =
        wait_body([&](const Json& j) { return j["az_deg"].get<double>() == moon.azimuth_deg; });
    EXPECT_EQ(s["message"], "Moon is below the horizon -- holding last position");
    EXPECT_DOUBLE_EQ(s["el_deg"].get<double>(), moon.elevation_deg);
  }
  EXPECT_TRUE(wire().empty()) << "nothing is sent while the body is below the horizon";
}

// On a G-5500 a round is one combined goto; when the controller cannot take
// it (the cable pulled), the round shows "AZ goto failed: {error}" and the
// next round tries afresh.
TEST_F(TargetCommands, BodyTrackShowsAFailedGotoAndCarriesOn) {
  // Waiting for "tracking" means the first round at t0 sent its goto while the cable was in, so
  // the failures below come from the following rounds, numbered from 1.
  connect();
  const UtcTime t0 = when(Body::sun, true, epoch);
  clock->set(t0);
  ok("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 1}});
  wait_body([](const Json& j) { return j.value("message", "") == "tracking"; });
  // Pulling the link makes each later goto fail; the session keeps running.
  controller->unplug();
  int round = 1;
  for (UtcTime t : {t0 + 1s, t0 + 2s}) {
    next_round(round++, t);
    const auto sun = sun_position(station, t);
    auto s = wait_body([&](const Json& j) { return j["az_deg"].get<double>() == sun.azimuth_deg; });
    EXPECT_EQ(s["message"].get<std::string>().rfind("AZ goto failed: ", 0), 0u) << s.dump();
    // The message must carry an error text after the prefix.
    EXPECT_GT(s["message"].get<std::string>().size(), std::string("AZ goto failed: ").size());
  }
}

TEST_F(TargetCommands, BodyTrackStartStopAndEstop) {
  // Starting needs a connected positioner; stopping does not, and it still logs the stop.
  EXPECT_EQ(error("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 1}}),
            "not connected");
  EXPECT_TRUE(ok("stop_body_track_session").is_null()) << "nothing running, nothing connected";
  EXPECT_EQ(count_captured("body track session stop commanded"), 1u);
  // An unknown body and a negative step are both argument errors.
  EXPECT_EQ(error("start_body_track_session", {{"body", "venus"}, {"stepSeconds", 1}})
                .rfind("bad arguments", 0),
            0u);
  EXPECT_EQ(error("start_body_track_session", {{"body", "sun"}, {"stepSeconds", -1}})
                .rfind("bad arguments", 0),
            0u);
  connect();
  ok("start_body_track_session", {{"body", "moon"}, {"stepSeconds", 1}});
  EXPECT_EQ(ok("get_body_track_status")["body"], "moon");
  // A second start replaces the first.
  ok("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 1}});
  EXPECT_EQ(ok("get_body_track_status")["body"], "sun");
  // Disabling the drive ends the running body track, so the status becomes null, and further
  // starts are refused with the E-STOP text.
  ok("set_drive_state", {{"driveState", "disabled"}});
  EXPECT_TRUE(ok("get_body_track_status").is_null());
  EXPECT_EQ(error("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 1}}),
            "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first");
}

}  // namespace
}  // namespace tarnwick::testing
