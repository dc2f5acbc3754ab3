// Satellite track sessions over a real WebSocket, against the simulated
// GS-232B controller, on a simulated clock where a test steps a pass and
// once on the system clock.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "common/time_text.hpp"
#include "gs232b_simulator.hpp"
#include "orbits/julian.hpp"
#include "orbits/observer.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"
#include "orbits/tle_cache.hpp"
#include "positioner/gs232b_codec.hpp"
#include "simulated_clock.hpp"
#include "support/must.hpp"
#include "synthetic_pass.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const UtcTime& epoch = synthetic_epoch;
const auto leo = synthetic_leo;
const GroundStation& station = synthetic_station;
const Pass& pass = synthetic_pass;

// The W command a session sends for instant `t`, through the public chain.
std::string expected_w(UtcTime t, bool flip, FlipState& state) {
  static const Observer observer(station);
  static const Sgp4 sgp4 = Sgp4::create(leo()).value();
  auto look = look_angles(observer, sgp4, t).value();
  Pointing p{gs232b::reduce_degrees(look.az_deg), look.el_deg};
  if (flip) {
    p = flip_pointing(p.az_deg, p.el_deg, state);
  }
  return gs232b::goto_command(p.az_deg, p.el_deg).value();
}

class TrackSessions : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<sim::Gs232bSimulator> controller = must(sim::Gs232bSimulator::start({}));
  std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>(epoch);
  TestServer server{{}, "127.0.0.1", on_clock(clock)};
  WsClient ws{server.port()};

  void SetUp() override {
    ok("set_rotator_config",
       {{"config", {{"kind", "g5500"}, {"port", controller->link_path()}, {"baud_rate", 9600}}}});
    ok("set_ground_station", {{"station",
                               {{"name", station.name},
                                {"lat_deg", station.lat_deg},
                                {"lon_deg", station.lon_deg},
                                {"alt_m", 0},
                                {"debug_logging", true},
                                {"flip_mode_elevation_deg", 80.0}}}});
    ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
    ok("positioner_connect");
    controller->clear_received();
    clear_captured_log();
  }

  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  }
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
    return r.value("error", "");
  }
  void target(std::optional<UtcTime> los, double max_el,
              std::optional<UtcTime> aos = pass.aos_time) {
    Json args = {
        {"mission", "TESTSAT"}, {"mode", "FM"}, {"noradId", 90001}, {"maxElevationDeg", max_el}};
    if (aos) {
      args["aosTime"] = format_rfc3339_utc(*aos);
    }
    if (los) {
      args["losTime"] = format_rfc3339_utc(*los);
    }
    ok("set_mission_status", args);
  }
  Json start(std::int64_t lead, std::int64_t step, Json stow_az = nullptr, Json stow_el = nullptr) {
    return ws.call("start_track_session", {{"prePassLeadSeconds", lead},
                                           {"trackStepSeconds", step},
                                           {"stowAzDeg", stow_az},
                                           {"stowElDeg", stow_el}});
  }
  Json status() { return ok("get_track_session_status"); }
  std::string message() { return status().value("message", ""); }
  // The lines the controller has read, once `at_least` have arrived and
  // nothing more came for a moment.
  std::vector<std::string> wire(std::size_t at_least = 0) {
    controller->wait_for_received(at_least, 2s);
    std::this_thread::sleep_for(20ms);
    std::vector<std::string> out;
    for (const auto& line : controller->received()) {
      out.push_back(line.text);
    }
    return out;
  }
  // Moves the clock to `t` and waits until the session has done its work
  // and sleeps again.
  void step_to(UtcTime t) {
    const int before = clock->sleeps();
    clock->set(t);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (clock->sleeps() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(clock->sleeps(), before) << "the session did not sleep again";
  }
  // Waits until the status message is `text`.
  bool wait_message(const std::string& text, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (message() == text) {
        return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool axis_flags() { return ok("positioner_axis_enabled", {{"axis", "az"}}) == true; }
};

TEST_F(TrackSessions, PassFromPrePassWaitToStowAtLos) {
  clock->set(pass.aos_time - 60s);
  target(*pass.los_time, 50.0);
  auto r = start(30, 5, 10, 5.5);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(count_captured("track session started: TESTSAT (norad_id=90001, aos=" +
                           format_utc_display(pass.aos_time) + ", los=Some(" +
                           format_rfc3339_utc(*pass.los_time) +
                           "), lead=30s, step=5s, stow=Some((10.0, 5.5)), flip=false)"),
            1u);
  EXPECT_EQ(status(), Json({{"flip", false},
                            {"message", "waiting for pre-pass window"},
                            {"satellite_name", "TESTSAT"},
                            {"state", "idle"}}));
  EXPECT_TRUE(wire().empty());

  // The pre-pass window opens: standby arms the guard, the antenna slews to
  // the rise point and waits for AOS.
  step_to(pass.aos_time - 30s);
  EXPECT_EQ(status()["state"], "prepass");
  EXPECT_EQ(message(), "slewed to rise position, waiting for AOS");
  EXPECT_TRUE(axis_flags());
  FlipState none;
  EXPECT_EQ(wire(1), std::vector<std::string>{expected_w(pass.aos_time, false, none)});

  std::vector<std::string> expected{expected_w(pass.aos_time, false, none)};
  double highest_el = 0;
  UtcTime s = pass.aos_time;
  for (; s < *pass.los_time; s += 5s) {
    step_to(s);
    expected.push_back(expected_w(s, false, none));
    auto st = status();
    ASSERT_EQ(st["state"], "tracking");
    const auto look = look_angles(station, leo(), s).value();
    EXPECT_EQ(st["message"], fmt::format("tracking -- az {:.1f} el {:.1f}",
                                         gs232b::reduce_degrees(look.az_deg), look.el_deg));
    highest_el = std::max(highest_el, look.el_deg);
  }
  clock->set(s);  // the first step instant at or after LOS
  ASSERT_TRUE(wait_message("pass complete"));
  EXPECT_EQ(status()["state"], "los");
  expected.push_back("W010 006");  // the stow pair, rounded half away from zero
  EXPECT_EQ(wire(expected.size()), expected);
  EXPECT_GT(highest_el, 85.0);
  // The guard's clean-up ran at the end.
  EXPECT_FALSE(axis_flags());
}

TEST_F(TrackSessions, FlipModeGoesOverTheTopOfAHighPass) {
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flip" : "plain");
    controller->clear_received();
    clock->set(pass.aos_time - 10s);
    target(*pass.los_time, flip ? pass.max_elevation_deg : 79.9);
    // Steps of 2 s: near the top the plain azimuth turns by more than 90
    // degrees between two of them.
    ASSERT_EQ(start(5, 2)["ok"], true);
    EXPECT_EQ(status()["flip"], flip);
    step_to(pass.aos_time - 5s);
    FlipState state;
    std::vector<std::string> expected{expected_w(pass.aos_time, flip, state)};
    UtcTime s = pass.aos_time;
    for (; s < *pass.los_time; s += 2s) {
      step_to(s);
      expected.push_back(expected_w(s, flip, state));
    }
    clock->set(s);
    ASSERT_TRUE(wait_message("pass complete"));
    const auto lines = wire(expected.size());
    EXPECT_EQ(lines, expected);

    int largest_az_step = 0;
    int highest_el = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const int az0 = std::stoi(lines[i - 1].substr(1, 3));
      const int az1 = std::stoi(lines[i].substr(1, 3));
      const int d = std::abs(az1 - az0) % 360;
      largest_az_step = std::max(largest_az_step, std::min(d, 360 - d));
      highest_el = std::max(highest_el, std::stoi(lines[i].substr(5, 3)));
    }
    if (flip) {
      EXPECT_GT(highest_el, 90);
      EXPECT_LT(largest_az_step, 30);
    } else {
      EXPECT_LE(highest_el, 90);
      EXPECT_GT(largest_az_step, 90);
    }
  }
}

TEST_F(TrackSessions, StartedAfterLosDuringThePassAndWithoutLos) {
  // After LOS: an error at once, nothing on the wire.
  clock->set(*pass.los_time + 1s);
  target(*pass.los_time, 50);
  ASSERT_EQ(start(30, 5)["ok"], true);
  ASSERT_TRUE(wait_message("pass already ended -- nothing to track"));
  EXPECT_EQ(status()["state"], "error");
  EXPECT_FALSE(axis_flags());
  EXPECT_TRUE(wire().empty());

  // During the pass: no pre-pass wait, the slew goes to where the satellite
  // is now and tracking starts at once. Without LOS the session tracks on
  // past the pass's end until it is stopped.
  const UtcTime mid = pass.aos_time + 60s;
  clock->set(mid);
  target(std::nullopt, 50);
  const int before = clock->sleeps();
  ASSERT_EQ(start(30, 0)["ok"], true);
  while (clock->sleeps() == before) {
    std::this_thread::sleep_for(1ms);
  }
  FlipState none;
  EXPECT_EQ(wire(2),
            (std::vector<std::string>{expected_w(mid, false, none), expected_w(mid, false, none)}));
  EXPECT_EQ(status()["state"], "tracking");
  // A step of 0 seconds is one second.
  step_to(mid + 1s);
  step_to(*pass.los_time + 10min);
  EXPECT_EQ(status()["state"], "tracking");
  EXPECT_EQ(wire(4).size(), 4u);

  EXPECT_EQ(ok("stop_track_session"), nullptr);
  EXPECT_EQ(status(), nullptr);
  auto lines = wire(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "A");
  EXPECT_EQ(lines[5], "E");
  EXPECT_FALSE(axis_flags());
  EXPECT_EQ(count_captured("track session stop commanded"), 1u);
}

TEST_F(TrackSessions, DisabledAbortsTheSessionAndCleansUp) {
  clock->set(pass.aos_time);
  target(*pass.los_time, 50);
  ASSERT_EQ(start(30, 5)["ok"], true);
  step_to(pass.aos_time + 5s);
  EXPECT_TRUE(axis_flags());
  const auto tracked = wire(3).size();
  ok("set_drive_state", {{"driveState", "disabled"}});
  EXPECT_EQ(status(), nullptr);
  auto lines = wire(tracked + 2);
  ASSERT_EQ(lines.size(), tracked + 2);
  EXPECT_EQ(lines[tracked], "A");
  EXPECT_EQ(lines[tracked + 1], "E");
  EXPECT_FALSE(axis_flags());
  // Nothing steps any more.
  clock->set(pass.aos_time + 60s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wire().size(), tracked + 2);

  // Started while disabled: the session ends at once with the E-STOP text.
  ASSERT_EQ(start(30, 5)["ok"], true);
  ASSERT_TRUE(wait_message(
      "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby before tracking"));
  EXPECT_EQ(status()["state"], "error");
  EXPECT_EQ(wire().size(), tracked + 2);
}

TEST_F(TrackSessions, StandbyGuardBelongsToTheSessionThatArmedIt) {
  clock->set(pass.aos_time);
  target(*pass.los_time, 50);
  // Started in standby: the session enables; standby again while it runs
  // leaves the axes as they are; its end disables them.
  ASSERT_EQ(start(30, 5)["ok"], true);
  step_to(pass.aos_time + 5s);
  EXPECT_TRUE(axis_flags());
  ok("set_drive_state", {{"driveState", "standby"}});
  EXPECT_TRUE(axis_flags());
  ok("stop_track_session");
  EXPECT_FALSE(axis_flags());

  // Started in enabled: the session touches no enabling, so its end leaves
  // the flags that entering enabled set.
  ok("set_drive_state", {{"driveState", "enabled"}});
  ASSERT_EQ(start(30, 5)["ok"], true);
  step_to(pass.aos_time + 10s);
  ok("stop_track_session");
  EXPECT_TRUE(axis_flags());
}

TEST_F(TrackSessions, StartRefusals) {
  EXPECT_EQ(error("start_track_session", {{"prePassLeadSeconds", 1}}),
            "bad arguments: missing field `trackStepSeconds`");
  EXPECT_EQ(error("start_track_session", {{"prePassLeadSeconds", 1}, {"trackStepSeconds", 1}}),
            "no active satellite target selected in Mission Selector");
  target(std::nullopt, 50, std::nullopt);
  EXPECT_EQ(start(1, 1)["error"], "active target has no AOS time");
  target(*pass.los_time, 50);
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(start(huge, 1)["error"],
            "bad arguments: prePassLeadSeconds 9223372036854775807 is too large for the "
            "session's time arithmetic");
  EXPECT_EQ(start(-10'000'000'000, 1)["error"],
            "bad arguments: prePassLeadSeconds -10000000000 is too large for the session's time "
            "arithmetic");
  EXPECT_EQ(start(1, huge / 1000)["error"],
            "bad arguments: trackStepSeconds 9223372036854775 is too large for the session's time "
            "arithmetic");
  std::filesystem::remove(tle_cache_path());
  EXPECT_EQ(start(1, 1)["error"], "No TLE cache -- refresh TLEs in Station Setup first.");
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {}}));
  EXPECT_EQ(start(1, 1)["error"], "No TLE for NORAD 90001 -- refresh TLEs in Station Setup.");
  ok("positioner_disconnect");
  EXPECT_EQ(start(1, 1)["error"], "not connected");
  EXPECT_EQ(error("stop_track_session"), "not connected");
  EXPECT_EQ(status(), nullptr);
}

// Once on the system clock: a pass that begins two seconds after the start.
TEST(TrackSessionRealTime, RunsFromIdleToLosOnTheSystemClock) {
  TempHome home;
  auto controller = must(sim::Gs232bSimulator::start({}));
  TestServer server;
  WsClient ws(server.port());
  auto ok = [&](const std::string& cmd, const Json& args) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  };
  ok("set_rotator_config",
     {{"config", {{"kind", "g5500"}, {"port", controller->link_path()}, {"baud_rate", 9600}}}});
  ASSERT_TRUE(save_tle_cache(TleCache{epoch, {leo()}}));
  ok("positioner_connect", Json::object());
  controller->clear_received();
  const UtcTime aos = utc_now() + 2s;
  ok("set_mission_status", {{"mission", "TESTSAT"},
                            {"mode", "FM"},
                            {"noradId", 90001},
                            {"aosTime", format_rfc3339_utc(aos)},
                            {"losTime", format_rfc3339_utc(aos + 3s)}});
  ok("start_track_session",
     {{"prePassLeadSeconds", 1}, {"trackStepSeconds", 1}, {"stowAzDeg", 0}, {"stowElDeg", 0}});
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto st = ok("get_track_session_status", Json::object());
    std::string m = st["state"].get<std::string>() + ": " + st["message"].get<std::string>();
    if (m.rfind("tracking: ", 0) == 0) {
      m = "tracking";
    }
    if (seen.empty() || seen.back() != m) {
      seen.push_back(m);
    }
    if (m == "los: pass complete" || st["state"] == "error") {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // "slewing to rise position", "starting tracking" and "LOS -- stowing"
  // last only until the next command is written; a poll may or may not
  // catch them.
  std::erase(seen, "prepass: slewing to rise position");
  std::erase(seen, "aos: starting tracking");
  std::erase(seen, "los: LOS -- stowing");
  EXPECT_EQ(seen, (std::vector<std::string>{"idle: waiting for pre-pass window",
                                            "prepass: slewed to rise position, waiting for AOS",
                                            "tracking", "los: pass complete"}));
  // The rise point, the steps of one second within the three-second pass
  // (three on a quiet machine; each step's own time comes on top of its
  // second, so a loaded machine may fit only two), the stow. The exact
  // stepping is checked on the simulated clock above. The stow is on the
  // wire when the session says it is complete, but the simulator's reader
  // may not have taken it in yet on a busy machine.
  auto lines = controller->received();
  for (const auto settle = std::chrono::steady_clock::now() + 3s;
       (lines.empty() || lines.back().text != "W000 000") &&
       std::chrono::steady_clock::now() < settle;
       lines = controller->received()) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_LE(lines.size(), 6u);
  EXPECT_EQ(lines.back().text, "W000 000");
}

}  // namespace
}  // namespace tarnwick::testing
