// The Brantle through the real server: positioner commands and track
// sessions over a WebSocket, the firmware model behind the in-memory
// Bluetooth LE central handed to the server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "in_memory_brantle.hpp"
#include "orbits/sun_moon.hpp"
#include "orbits/tle_cache.hpp"
#include "simulated_clock.hpp"
#include "synthetic_pass.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Point = sim::BrantleFirmware::Point;

// Every session test plays this one synthetic pass; its aos_time anchors the simulated clocks
// below.
const Pass& pass = synthetic_pass;

// The firmware's own runtime, apart from the server's.
struct FirmwareRuntime {
  net::io_context ioc;
  // The work guard keeps run() from returning while the firmware has nothing queued. The
  // destructor resets it and stops the context so the thread can be joined.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  // Declared after ioc and work so both exist before the thread starts running the context;
  // members are built in declaration order.
  std::thread thread{[this] { ioc.run(); }};
  ~FirmwareRuntime() {
    work.reset();
    ioc.stop();
    thread.join();
  }
};

// Ends the device's link before the server goes: a reader task of the
// server's runtime must not stay queued on a stream of the firmware's.
struct LinkDroppedAtEnd {
  std::shared_ptr<ble::MemoryDevice> device;
  ~LinkDroppedAtEnd() { device->drop_link(); }
};

// Wraps the simulator's central in a coroutine that always succeeds with it, the form the server
// takes for obtaining a Bluetooth LE central.
CentralSource source_of(const sim::InMemoryBrantle& b) {
  return
      [c = b.central]() -> net::awaitable<Result<std::shared_ptr<ble::Central>>> { co_return c; };
}

class BrantleServer : public ::testing::Test {
 protected:
  // The clock is optional: null leaves the server and the firmware on real time. The initialisers
  // follow declaration order, runtime_ first, so the Brantle gets a running executor and clock_ is
  // set before firmware_clock() and motion() read it.
  explicit BrantleServer(std::shared_ptr<SimulatedClock> clock = nullptr)
      : clock_(std::move(clock)),
        brantle_(sim::make_in_memory_brantle(runtime_.ioc.get_executor(), firmware_clock())),
        server_({}, "127.0.0.1", motion(), source_of(brantle_)),
        ws_(server_.port()) {}

  void SetUp() override {
    brantle_.firmware->set_slew_rates(360, 180);
    // Selects the Brantle driver before any positioner command runs; every test below relies on
    // it.
    ok("set_rotator_config", {{"config", {{"kind", "brantle"}, {"port", ""}, {"baud_rate", 0}}}});
    // This station is the one later given to track_samples, so uploaded points can be compared
    // with points computed here.
    ok("set_ground_station", {{"station",
                               {{"name", synthetic_station.name},
                                {"lat_deg", synthetic_station.lat_deg},
                                {"lon_deg", synthetic_station.lon_deg},
                                {"alt_m", 0},
                                {"debug_logging", true},
                                {"flip_mode_elevation_deg", 80.0}}}});
    // Stores the synthetic satellite's elements at the synthetic epoch so sessions for NORAD 90001
    // can compute its track.
    ASSERT_TRUE(save_tle_cache(TleCache{synthetic_epoch, {synthetic_leo()}}));
  }

  // Drops the link before the members are destroyed, for the reason LinkDroppedAtEnd gives: no
  // server reader may stay queued on a firmware stream.
  void TearDown() override { brantle_.device->drop_link(); }

  // An empty function leaves the firmware on its own clock. Otherwise it reads the shared
  // simulated clock, so the firmware and the server see the same time.
  sim::BrantleFirmware::Clock firmware_clock() const {
    if (!clock_) {
      return {};
    }
    return [c = clock_] { return c->now().time_since_epoch(); };
  }
  // Builds a fresh options object for the server, carrying the same simulated clock, or null, that
  // the firmware gets.
  std::shared_ptr<const MotionOptions> motion() const {
    auto m = std::make_shared<MotionOptions>();
    m->clock = clock_;
    m->reach_limit = 5s;
    return m;
  }

  // Expects ok to be true; a failure is recorded but the test goes on, and the result is returned
  // either way.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws_.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  }
  // The mirror of ok: it expects ok to be false and returns the error text, or an empty string
  // when none came back.
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws_.call(cmd, args);
    EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
    return r.value("error", "");
  }
  // True only when the server answers with the JSON boolean true for that axis.
  bool flag(const char* axis) { return ok("positioner_axis_enabled", {{"axis", axis}}) == true; }
  // Clamps first to the list's size so a short log yields an empty list instead of an out-of-range
  // iterator. Example: with 15 commands logged, first = 11 gives the last four.
  std::vector<std::string> commands_since(std::size_t first) const {
    auto all = brantle_.firmware->commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }

  // Declared first, so it is destroyed last: the firmware's thread outlives the server and the
  // client that talk to it.
  FirmwareRuntime runtime_;
  std::shared_ptr<SimulatedClock> clock_;
  TempHome home_;
  sim::InMemoryBrantle brantle_;
  TestServer server_;
  WsClient ws_;
};

// The capabilities come from the kind chosen in SetUp and are answered before any connection.
TEST_F(BrantleServer, PositionerCommandsReachTheFirmware) {
  EXPECT_EQ(ok("rotator_capabilities"), Json({{"buffered_tracking", true},
                                              {"has_enable", true},
                                              {"has_home", true},
                                              {"has_jog", true}}));
  ok("positioner_connect");
  EXPECT_EQ(ok("positioner_is_connected"), true);
  EXPECT_FALSE(flag("az"));
  EXPECT_EQ(ok("positioner_firmware_version"), "2.1.0-sim");
  EXPECT_EQ(ok("positioner_enable", {{"axis", "az"}}), "ACK");
  EXPECT_TRUE(flag("az"));
  EXPECT_EQ(ok("positioner_goto", {{"axis", "el"}, {"degrees", 10}}), "ERR:DISABLED");
  EXPECT_EQ(ok("positioner_set_jog_velocity", {{"axis", "az"}, {"degPerS", 1.5}}), "ACK");
  EXPECT_EQ(ok("positioner_jog", {{"axis", "az"}, {"degrees", 2.25}}), "ACK");
  EXPECT_EQ(ok("positioner_stop", {{"axis", "az"}}), "ACK");
  EXPECT_EQ(ok("positioner_home", {{"axis", "az"}, {"degrees", 0}}), "ACK");
  auto status = ok("positioner_status", {{"axis", "az"}});
  EXPECT_EQ(status["degrees"], 0.0);
  EXPECT_EQ(status["homed"], true);
  EXPECT_EQ(ok("positioner_disable", {{"axis", "az"}}), "ACK");
  EXPECT_FALSE(flag("az"));
  // Eleven commands. Connect, is_connected and the flag reads send none; firmware_version sends
  // VER; the goto the firmware refuses is still logged, as 10 degrees in tenths; positioner_status
  // takes three queries. That is why the next check starts at index 11.
  EXPECT_THAT(brantle_.firmware->commands(),
              ElementsAre("VER", "AZEN", "ELG100", "AZVJ15", "AZF200", "AZS", "AZHOME0", "AZD",
                          "AZC", "AZH", "AZDIS"));

  // Disabled (E-STOP) stops and disables both axes.
  ok("set_drive_state", {{"driveState", "disabled"}});
  // E-STOP stops both axes, then disables them, azimuth before elevation in each pair.
  EXPECT_THAT(commands_since(11), ElementsAre("AZS", "ELS", "AZDIS", "ELDIS"));
  // The server refuses the jog itself: nothing reaches the firmware, which is why the next check
  // starts at index 15, right after the four E-STOP commands.
  EXPECT_EQ(error("positioner_jog", {{"axis", "az"}, {"degrees", 1}}),
            "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first");
  // Connecting in Enabled enables both axes.
  ok("set_drive_state", {{"driveState", "enabled"}});
  ok("positioner_connect");
  // The enables appear twice: once for switching to Enabled and once for connecting while in that
  // state.
  EXPECT_THAT(commands_since(15), ElementsAre("AZEN", "ELEN", "AZEN", "ELEN"));
  EXPECT_TRUE(flag("el"));
  ok("positioner_disconnect");
  // Disconnecting ends the device's link as well as the server's connected state.
  EXPECT_FALSE(brantle_.device->connected());
  EXPECT_EQ(ok("positioner_is_connected"), false);
}

TEST_F(BrantleServer, StowInStandbyEnablesTheAxesForTheMoveOnly) {
  ok("positioner_connect");
  // In Standby the stow wraps the move: both axes are enabled, both gotos are sent (90 and 45
  // degrees as 900 and 450), and both axes are disabled afterwards. What comes in between is not
  // fixed, so only the two ends are checked.
  EXPECT_EQ(ok("positioner_stow", {{"azDeg", 90}, {"elDeg", 45}}), nullptr);
  auto sent = brantle_.firmware->commands();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              ElementsAre("AZEN", "ELEN", "AZG900", "ELG450"));
  EXPECT_THAT(std::vector<std::string>(sent.end() - 2, sent.end()), ElementsAre("AZDIS", "ELDIS"));
  EXPECT_FALSE(flag("az"));
  EXPECT_FALSE(flag("el"));
  // The stow targets show that axis(false) is azimuth and axis(true) is elevation.
  EXPECT_NEAR(brantle_.firmware->axis(false).degrees, 90, 1e-9);
  EXPECT_NEAR(brantle_.firmware->axis(true).degrees, 45, 1e-9);

  // A silent firmware: the command fails with the driver's error.
  brantle_.firmware->set_silent(true);
  // A silent firmware makes the driver wait out its timeout; the error names the command that got
  // no reply.
  EXPECT_EQ(error("positioner_firmware_version"), "timed out waiting for a response to 'VER'");
}

TEST_F(BrantleServer, ConnectFailsWhenTheDeviceIsNotThere) {
  // The device's reason comes back prefixed. Because no link was made, later commands report that
  // the positioner is not connected.
  brantle_.device->fail_connect("Software caused connection abort");
  EXPECT_EQ(error("positioner_connect"), "connect failed: Software caused connection abort");
  EXPECT_EQ(error("positioner_firmware_version"), "not connected");
}

// The Sun's first hour above the horizon at the synthetic station.
UtcTime sun_up() {
  // Unbounded search: it returns the first whole hour after the epoch at which the Sun is above 5
  // degrees.
  for (UtcTime t = synthetic_epoch;; t += std::chrono::hours(1)) {
    if (sun_position(synthetic_station, t).elevation_deg > 5) {
      return t;
    }
  }
}

class BrantleBodyTrack : public BrantleServer {
 protected:
  // The simulated clock starts with the Sun up, so the body track has a target above the horizon
  // from its first round.
  BrantleBodyTrack() : BrantleServer(std::make_shared<SimulatedClock>(sun_up())) {}

  // Polls on real time, not simulated time: every 5 ms for up to 10 s. If nothing matches, it
  // records a failure and returns the last status.
  Json wait_body(const std::function<bool(const Json&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Json s;
    while (std::chrono::steady_clock::now() < deadline) {
      s = ok("get_body_track_status");
      if (wanted(s)) {
        return s;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "body track status never matched; last " << s.dump();
    return s;
  }
  // rfind at position 0 is a prefix test, so this is true if any elevation goto was ever sent.
  bool any_elevation_goto() const {
    const auto all = brantle_.firmware->commands();
    return std::any_of(all.begin(), all.end(),
                       [](const std::string& c) { return c.rfind("ELG", 0) == 0; });
  }
};

TEST_F(BrantleBodyTrack, AFailedAzimuthGotoSkipsTheElevationAndTheNextRoundStartsAfresh) {
  ok("positioner_connect");
  ok("set_drive_state", {{"driveState", "enabled"}});
  // Silenced before the session starts, so the first round's azimuth goto times out.
  brantle_.firmware->set_silent(true);
  ok("start_body_track_session", {{"body", "sun"}, {"stepSeconds", 1}});
  // The azimuth goto waits out its 3 s; the elevation is never asked for.
  auto s = wait_body([](const Json& j) {
    return j.is_object() && j.value("message", "").rfind("AZ goto failed: ", 0) == 0;
  });
  // Only the prefix is checked, because the goto's digits depend on the Sun's azimuth.
  EXPECT_EQ(s["message"].get<std::string>().rfind(
                "AZ goto failed: timed out waiting for a response to 'AZG", 0),
            0u)
      << s.dump();
  EXPECT_FALSE(any_elevation_goto());

  // The firmware answers again: the next round sends both gotos.
  brantle_.firmware->set_silent(false);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits until the session sleeps on the simulated clock, so the one-second advance wakes the
  // next round instead of passing before that sleep begins.
  while (clock_->sleeps() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  clock_->advance(1s);
  s = wait_body([](const Json& j) { return j.is_object() && j["message"] == "tracking"; });
  EXPECT_TRUE(any_elevation_goto());
  const auto sun = sun_position(synthetic_station, clock_->now());
  // A match within 0.1 degree of the Sun's elevation at the current simulated time shows the new
  // round computed its target afresh.
  EXPECT_NEAR(s["el_deg"].get<double>(), sun.elevation_deg, 0.1);
  EXPECT_TRUE(ok("stop_body_track_session").is_null());
}

class BrantleSessions : public BrantleServer {
 protected:
  // Starts 30 s before AOS, so a session with a 10 s lead first waits, then prepositions.
  BrantleSessions() : BrantleServer(std::make_shared<SimulatedClock>(pass.aos_time - 30s)) {}

  void SetUp() override {
    BrantleServer::SetUp();
    ok("positioner_connect");
  }
  // Without a LOS time, no losTime field is sent and the pass end is left to the server.
  void target(std::optional<UtcTime> los) {
    Json args = {{"mission", "TESTSAT"},
                 {"mode", "FM"},
                 {"noradId", 90001},
                 {"maxElevationDeg", 50.0},
                 {"aosTime", format_rfc3339_utc(pass.aos_time)}};
    if (los) {
      args["losTime"] = format_rfc3339_utc(*los);
    }
    ok("set_mission_status", args);
  }
  Json status() { return ok("get_track_session_status"); }
  std::string message() { return status().value("message", ""); }
  // Waits until the session sleeps with nothing due, or has ended.
  void settle() {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    // idle() ends the wait once the session sleeps with nothing due. Every tenth spin the status
    // is polled as well, because a session that is gone, at LOS or in error will not sleep again.
    // More than 5 s of real time fails the test.
    for (int i = 0; !clock_->idle(); ++i) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the session did not settle";
      if (i % 10 == 0) {
        const auto s = status();
        if (s.is_null() || s["state"] == "los" || s["state"] == "error") {
          return;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  // spent counts simulated time: a 30 s limit with 500 ms steps allows 60 advances, each followed
  // by settling, before the test fails.
  void run_until(const std::function<bool()>& done, std::chrono::nanoseconds limit,
                 std::chrono::nanoseconds step = 500ms) {
    settle();
    for (std::chrono::nanoseconds spent{}; !done(); spent += step) {
      ASSERT_LT(spent, limit) << "not reached in simulated time; status " << status().dump();
      clock_->advance(step);
      settle();
    }
  }
  std::size_t count(const std::string& command) const {
    auto all = brantle_.firmware->commands();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), command));
  }
};

TEST_F(BrantleSessions, PassPrepositionedBeforeAosPlayedAndStowed) {
  // A 150 s pass sampled every 5 s.
  const UtcTime los = pass.aos_time + 150s;
  target(los);
  auto r = ws_.call(
      "start_track_session",
      {{"prePassLeadSeconds", 10}, {"trackStepSeconds", 5}, {"stowAzDeg", 180}, {"stowElDeg", 0}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  settle();
  // Before the pre-pass window opens, nothing is sent to the firmware.
  EXPECT_EQ(message(), "waiting for pre-pass window");
  EXPECT_TRUE(brantle_.firmware->commands().empty());

  run_until([&] { return message() == "prepositioned, waiting for AOS"; }, 30s);
  EXPECT_EQ(status()["state"], "prepass");
  auto sent = brantle_.firmware->commands();
  ASSERT_GE(sent.size(), 5u);
  // The buffer is stopped and emptied, and standby's guard enables the axes.
  EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 5),
              ElementsAre("TSSTOP", "TSCLR", "AZEN", "ELEN", "TSNEW"));
  EXPECT_TRUE(flag("az"));
  EXPECT_EQ(count("TSGO"), 0u);

  // Jumping straight to AOS brings exactly one TSGO, which starts playback.
  clock_->set(pass.aos_time);
  settle();
  EXPECT_EQ(count("TSGO"), 1u);
  EXPECT_EQ(status()["state"], "tracking");
  // One-second steps, up to 200 s of simulated time, cover the 150 s pass and the stow.
  run_until([&] { return status()["state"] == "los"; }, 200s, 1s);
  EXPECT_EQ(message(), "pass complete");

  // The points uploaded are the track's samples for the same instants,
  // then the stow point.
  FlipState flip;
  std::vector<Point> expected;
  // Same station, satellite, start, end, 5 s step and flip setting as the session, from a fresh
  // FlipState, so the uploaded points must match exactly.
  const auto samples = track_samples(synthetic_station, synthetic_leo(), pass.aos_time,
                                     pass.aos_time, los, 5, Flip::off, flip)
                           .value();
  for (const auto& s : samples) {
    expected.push_back({s.az_tenths, s.el_tenths, static_cast<std::uint32_t>(s.t_ms)});
  }
  // The stow point: 180 and 0 degrees in tenths, at time 0.
  expected.push_back({1800, 0, 0});
  EXPECT_EQ(brantle_.firmware->points_taken(), expected);
  // The guard disables the axes it enabled.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The disable follows the session's end asynchronously, so the flag is polled on real time for
  // up to 5 s.
  while (flag("el") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(flag("el"));
  sent = brantle_.firmware->commands();
  EXPECT_THAT(std::vector<std::string>(sent.end() - 2, sent.end()), ElementsAre("AZDIS", "ELDIS"));
}

TEST_F(BrantleSessions, StopSendsTsstopAndTheSessionEndsThroughAborted) {
  target(std::nullopt);
  // One second before AOS with no lead, so the session moves to tracking after a few simulated
  // steps.
  clock_->set(pass.aos_time - 1s);
  ok("start_track_session", {{"prePassLeadSeconds", 0}, {"trackStepSeconds", 5}});
  run_until([&] { return count("TSGO") == 1; }, 30s);
  EXPECT_EQ(status()["state"], "tracking");
  EXPECT_EQ(ok("stop_track_session"), nullptr);
  EXPECT_EQ(brantle_.firmware->commands().back(), "TSSTOP");
  // The stop reaches the firmware at once; the session only learns of the aborted track at its
  // next round.
  EXPECT_EQ(brantle_.firmware->track_state(), "ABORTED");
  // Still in its slot; it reads the status at its next round.
  EXPECT_FALSE(status().is_null());
  run_until([&] { return status()["state"] == "error"; }, 5s);
  EXPECT_EQ(message(), "track aborted");
  EXPECT_FALSE(status().is_null());
}

TEST_F(BrantleSessions, DisabledAbortsTheSessionWithoutATrackStop) {
  target(std::nullopt);
  clock_->set(pass.aos_time - 1s);
  ok("start_track_session", {{"prePassLeadSeconds", 0}, {"trackStepSeconds", 5}});
  run_until([&] { return count("TSGO") == 1; }, 30s);
  const auto before = count("TSSTOP");
  ok("set_drive_state", {{"driveState", "disabled"}});
  // E-STOP removes the session at once, so the status is null, and no extra TSSTOP is sent.
  EXPECT_TRUE(status().is_null());
  EXPECT_EQ(count("TSSTOP"), before);
}

// Once on the system clock: the firmware plays a pass that begins three
// seconds after the session starts, on its own steady clock.
TEST(BrantleRealTime, PlaysAPassOnTheFirmwaresOwnClock) {
  // No simulated clock: the server and the firmware both run on real time, so this test takes
  // several seconds.
  FirmwareRuntime runtime;
  TempHome home;
  auto brantle = sim::make_in_memory_brantle(runtime.ioc.get_executor());
  brantle.firmware->set_slew_rates(360, 180);
  TestServer server({}, "127.0.0.1", nullptr, source_of(brantle));
  // Declared after the server, so it is destroyed first and drops the link before the server goes.
  LinkDroppedAtEnd dropped{brantle.device};
  WsClient ws(server.port());
  auto ok = [&](const std::string& cmd, const Json& args) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  };
  ok("set_rotator_config", {{"config", {{"kind", "brantle"}, {"port", ""}, {"baud_rate", 0}}}});
  ASSERT_TRUE(save_tle_cache(TleCache{synthetic_epoch, {synthetic_leo()}}));
  ok("positioner_connect", Json::object());
  const UtcTime aos =
      std::chrono::ceil<std::chrono::seconds>(utc_now()) + 3s;  // whole seconds on the wire
  // AOS to LOS of 4 s at 1 s steps gives five points, at 0 to 4000 ms, with the stow point after
  // them.
  ok("set_mission_status", {{"mission", "TESTSAT"},
                            {"mode", "FM"},
                            {"noradId", 90001},
                            {"aosTime", format_rfc3339_utc(aos)},
                            {"losTime", format_rfc3339_utc(aos + 4s)}});
  ok("start_track_session",
     {{"prePassLeadSeconds", 2}, {"trackStepSeconds", 1}, {"stowAzDeg", 10}, {"stowElDeg", 5}});
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto st = ok("get_track_session_status", Json::object());
    std::string m = st["state"].get<std::string>() + ": " + st["message"].get<std::string>();
    // Folds every tracking message except the LOS one into plain "tracking", so per-point progress
    // does not count as a new state.
    if (st["state"] == "tracking" && m != "tracking: LOS -- stowing") {
      m = "tracking";
    }
    // Records only changes, so seen becomes the sequence of states passed through.
    if (seen.empty() || seen.back() != m) {
      seen.push_back(m);
    }
    if (st["state"] == "los" || st["state"] == "error") {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Statuses between two device exchanges may or may not be caught.
  for (const char* transient : {"prepass: uploading rise point", "prepass: prepositioning",
                                "aos: starting playback", "tracking: LOS -- stowing"}) {
    std::erase(seen, transient);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"idle: waiting for pre-pass window",
                                            "prepass: prepositioned, waiting for AOS", "tracking",
                                            "los: pass complete"}));
  const auto taken = brantle.firmware->points_taken();
  ASSERT_EQ(taken.size(), 6u);  // AOS to LOS a second apart, and the stow point
  // The stow at 10 and 5 degrees, in tenths, at time 0.
  EXPECT_EQ(taken.back(), (Point{100, 50, 0}));
  EXPECT_EQ(taken[4].t_ms, 4000u);
  EXPECT_NEAR(brantle.firmware->axis(false).degrees, 10, 1e-9);
}

}  // namespace
}  // namespace tarnwick::testing
