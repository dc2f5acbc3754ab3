// The positioner commands over a real WebSocket, with a simulated GS-232B
// controller on a pseudo-terminal behind the server.

#include <gtest/gtest.h>

#include <thread>

#include "gs232b_simulator.hpp"
#include "support/must.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* estop_text =
    "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first";

std::shared_ptr<const MotionOptions> short_reach() {
  auto m = std::make_shared<MotionOptions>();
  m->reach_limit = 2s;
  return m;
}

class PositionerCommands : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<sim::Gs232bSimulator> controller = must(sim::Gs232bSimulator::start({}));
  TestServer server{{}, "127.0.0.1", short_reach()};
  WsClient ws{server.port()};

  void SetUp() override {
    ok("set_rotator_config",
       {{"config", {{"kind", "g5500"}, {"port", controller->link_path()}, {"baud_rate", 9600}}}});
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
  // The lines the controller has read, once `at_least` have arrived and
  // nothing more came for a moment: blind commands are answered when
  // written, the controller reads them a moment later.
  std::vector<std::string> wire(std::size_t at_least = 0) {
    controller->wait_for_received(at_least, 2s);
    std::this_thread::sleep_for(20ms);
    std::vector<std::string> out;
    for (const auto& line : controller->received()) {
      out.push_back(line.text);
    }
    return out;
  }
  bool flags(bool az, bool el) {
    return ok("positioner_axis_enabled", {{"axis", "az"}}) == az &&
           ok("positioner_axis_enabled", {{"axis", "el"}}) == el;
  }
};

TEST_F(PositionerCommands, ConfigAndCapabilitiesFollowTheFile) {
  EXPECT_EQ(ok("get_rotator_config"),
            Json({{"baud_rate", 9600}, {"kind", "g5500"}, {"port", controller->link_path()}}));
  EXPECT_EQ(ok("rotator_capabilities"), Json({{"buffered_tracking", false},
                                              {"has_enable", false},
                                              {"has_home", false},
                                              {"has_jog", false}}));
  ok("set_rotator_config", {{"config", {{"kind", "brantle"}, {"port", ""}, {"baud_rate", 1}}}});
  EXPECT_EQ(ok("rotator_capabilities")["has_jog"], true);
  EXPECT_EQ(
      error("set_rotator_config", {{"config", {{"kind", "g5501"}}}}).rfind("bad arguments: ", 0),
      0u);
  EXPECT_TRUE(ok("list_rotator_ports").is_array());
  EXPECT_EQ(ok("positioner_unwrap_flip", {{"azDeg", 10}, {"elDeg", 100}}),
            Json({{"az_deg", 190.0}, {"el_deg", 80.0}}));
}

TEST_F(PositionerCommands, EstopCheckComesBeforeArgumentsAndConnection) {
  ok("set_drive_state", {{"driveState", "disabled"}});
  // Bad or missing arguments, nothing connected: the E-STOP answers first.
  for (const char* cmd :
       {"positioner_goto", "positioner_jog", "positioner_enable", "positioner_stow"}) {
    EXPECT_EQ(error(cmd, {{"axis", "up"}}), estop_text) << cmd;
  }
  // The commands without the check run on and meet the missing connection.
  EXPECT_EQ(error("positioner_stop", {{"axis", "az"}}), "not connected");
  EXPECT_EQ(error("positioner_disable", {{"axis", "el"}}), "not connected");
  EXPECT_EQ(error("positioner_stop", {{"axis", "up"}}).rfind("bad arguments: ", 0), 0u);
  EXPECT_EQ(ok("get_drive_state"), "disabled");
}

TEST_F(PositionerCommands, NothingConnected) {
  EXPECT_EQ(ok("positioner_is_connected"), false);
  EXPECT_EQ(ok("positioner_disconnect"), nullptr);
  EXPECT_TRUE(flags(false, false));
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"positioner_status", {{"axis", "az"}}},
           {"positioner_firmware_version", Json::object()},
           {"positioner_goto", {{"axis", "az"}, {"degrees", 10}}},
           {"positioner_home", {{"axis", "az"}, {"degrees", 10}}},
           {"positioner_stow", {{"azDeg", 0}, {"elDeg", 0}}}}) {
    EXPECT_EQ(error(cmd, args), "not connected") << cmd;
  }
}

TEST_F(PositionerCommands, ConnectSetsFlagsByDriveState) {
  ok("positioner_connect");
  EXPECT_EQ(ok("positioner_is_connected"), true);
  EXPECT_TRUE(flags(false, false));
  // The only wire traffic of the connect is the probe.
  EXPECT_EQ(wire(1), std::vector<std::string>{"C2"});

  // A second controller.
  auto second = must(sim::Gs232bSimulator::start({}));
  ok("set_rotator_config",
     {{"config", {{"kind", "g5500"}, {"port", second->link_path()}, {"baud_rate", 9600}}}});
  ok("set_drive_state", {{"driveState", "enabled"}});
  ok("positioner_connect");
  // The G-5500 refuses both enables before the wire; the flags are set all
  // the same.
  EXPECT_TRUE(flags(true, true));
  second->wait_for_received(1, 2s);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(second->received().size(), 1u);
  EXPECT_EQ(second->received()[0].text, "C2");
  EXPECT_EQ(error("positioner_enable", {{"axis", "az"}}),
            "enable is not supported by this rotator (G5500)");
  EXPECT_EQ(error("positioner_jog", {{"axis", "az"}, {"degrees", 2}}),
            "jog is not supported by this rotator (G5500)");
  EXPECT_EQ(error("positioner_firmware_version"),
            "firmware version query is not supported by this rotator (G5500)");

  ok("positioner_disconnect");
  EXPECT_TRUE(flags(false, false));
  EXPECT_EQ(ok("positioner_is_connected"), false);
}

TEST_F(PositionerCommands, ReconnectToTheSamePortTakesOverTheController) {
  ok("positioner_connect");
  controller->set_position(120, 30);
  // Connect again and again on the same port: each probe must reach the new
  // connection rather than the replaced one's reader.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(ok("positioner_connect"), nullptr) << "attempt " << i;
    EXPECT_EQ(ok("positioner_status", {{"axis", "az"}}),
              Json({{"degrees", 120.0}, {"encoder_count", 0}, {"homed", true}}));
  }
  EXPECT_EQ(ok("positioner_is_connected"), true);

  // The old connection is given up before the new probe, so a failed
  // reconnect leaves nothing connected rather than a link that no longer
  // reads its port.
  controller->set_fault(sim::Fault::silent);
  EXPECT_NE(error("positioner_connect").find("got no response from a rotor controller"),
            std::string::npos);
  EXPECT_EQ(ok("positioner_is_connected"), false);
}

TEST_F(PositionerCommands, DriveStateSequencesOnTheWire) {
  ok("positioner_connect");
  controller->set_position(120, 30);
  EXPECT_EQ(ok("positioner_status", {{"axis", "el"}}),
            Json({{"degrees", 30.0}, {"encoder_count", 0}, {"homed", true}}));
  EXPECT_EQ(ok("positioner_goto", {{"axis", "az"}, {"degrees", 200}}), "W200 030");
  wire(3);  // C2 of the status, C2 and W of the goto
  controller->clear_received();
  clear_captured_log();

  struct Case {
    const char* state;
    std::vector<std::string> wire;
    bool flags;
  };
  for (const auto& c : std::vector<Case>{{"enabled", {}, true},
                                         {"standby", {}, false},
                                         {"disabled", {"A", "E"}, false},
                                         {"disabled", {"A", "E"}, false}}) {
    ok("set_drive_state", {{"driveState", c.state}});
    EXPECT_EQ(wire(c.wire.size()), c.wire) << c.state;
    EXPECT_TRUE(flags(c.flags, c.flags)) << c.state;
    auto event = ws.wait_event(2s);
    ASSERT_TRUE(event) << c.state;
    EXPECT_EQ((*event)["event"], "drive-state-changed");
    EXPECT_EQ((*event)["payload"], c.state);
    controller->clear_received();
  }
  EXPECT_EQ(count_captured("[info] rotator drive state set to Enabled"), 1u);
  EXPECT_EQ(count_captured("[info] rotator drive state set to Disabled"), 2u);
  EXPECT_EQ(count_captured("[warning] rotator drive state set to Disabled -- E-STOP"), 2u);
  // The E-STOP stopped the azimuth turn short of its target.
  EXPECT_LT(controller->position().az_deg, 199.0);
}

TEST_F(PositionerCommands, StowWaitsUntilReachedWhileOtherCommandsRun) {
  controller->set_slew_rates(40, 20);
  ok("positioner_connect");
  controller->clear_received();
  const auto start = std::chrono::steady_clock::now();
  ws.send_text(R"({"id":"stow","cmd":"positioner_stow","args":{"azDeg":60,"elDeg":25}})");
  // Served while the stow waits on its own reference.
  EXPECT_EQ(ok("positioner_stop", {{"axis", "el"}}), "E");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The stop halted the elevation; the stow's renewed goto is not sent
  // again, so elevation never arrives and the wait runs out.
  auto answer = ws.wait_response("stow", 10s);
  ASSERT_TRUE(answer);
  auto j = Json::parse(*answer);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"].get<std::string>().rfind(
                "timed out waiting for El to reach 25.0 deg (currently at ", 0),
            0u)
      << j.dump();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  // One combined goto to the stow pair, then position queries only.
  auto lines = wire(3);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "W060 025");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "W060 025"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "E"), 1);

  // Undisturbed, the stow answers once both axes are there.
  controller->set_position(0, 0);
  auto r = ws.call("positioner_stow", {{"azDeg", 40}, {"elDeg", 10}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_NEAR(controller->position().az_deg, 40, 1.0);
  EXPECT_NEAR(controller->position().el_deg, 10, 1.0);
}

}  // namespace
}  // namespace tarnwick::testing
