// The radio commands over a real WebSocket, with a simulated IC-9700 or
// TS-2000 on a pseudo-terminal behind the server.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/activity_log.hpp"
#include "ic9700_sim/ic9700_simulator.hpp"
#include "test_server.hpp"
#include "ts2000_sim/ts2000_simulator.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The members are built in declaration order, so the temporary home exists before the server
// starts and the client is built only once the server has a port; they are destroyed in the
// reverse order.
class RadioCommands : public ::testing::Test {
 protected:
  // SetUp runs after the members are constructed, so clearing the captured log here drops whatever
  // the server wrote while starting, and count_captured then sees only this test's lines.
  void SetUp() override {
    set_debug_logging(true);
    clear_captured_log();
  }
  // Turns debug logging back off after each test, so a later test does not inherit the setting
  // from this one.
  void TearDown() override { set_debug_logging(false); }

  // The check is a non-fatal EXPECT, so a refused command marks the test failed but lets it run on
  // with whatever the result member holds.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  }
  // Falls back to an empty string when the answer has no error member, so the caller's comparison
  // fails and shows the mismatch instead of throwing.
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
    return r.value("error", "");
  }
  // Both radio kinds are given the same civ_address of 0xA2; the TS-2000 test passes 9600 in place
  // of the 115200 default.
  void configure(const std::string& kind, const std::string& port, int baud = 115200) {
    ok("set_radio_config",
       {{"config", {{"kind", kind}, {"port", port}, {"baud_rate", baud}, {"civ_address", 0xA2}}}});
  }
  // Descriptors of this process open on the simulator's terminal.
  static int open_on(const std::string& link) {
    // Both filesystem calls take this error_code, so a path that cannot be resolved, or a
    // descriptor that closes during the scan, does not throw.
    std::error_code ec;
    const auto device = std::filesystem::canonical(link, ec);
    int count = 0;
    // Each entry in /proc/self/fd is a link to what one open descriptor refers to, so counting the
    // links that resolve to the terminal gives how many descriptors the test process holds on it.
    // The simulator's own end is among them, which is why callers compare against a count taken
    // before connecting.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      if (std::filesystem::read_symlink(entry.path(), ec) == device) {
        ++count;
      }
    }
    return count;
  }

  TempHome home;
  TestServer server;
  WsClient ws{server.port()};
};

// The default config is an IC-9700 with an empty port, so connect is refused before anything is
// opened. Reads and writes answer "not connected", but the tone query and disconnect still succeed
// and return null.
TEST_F(RadioCommands, WithoutARadio) {
  EXPECT_EQ(ok("get_radio_config"),
            Json({{"baud_rate", 115200}, {"civ_address", 0xA2}, {"kind", "ic9700"}, {"port", ""}}));
  EXPECT_EQ(error("radio_connect"), "No serial port configured -- set it in Station Setup.");
  EXPECT_EQ(ok("radio_is_connected"), false);
  for (const char* cmd : {"radio_get_frequency", "radio_get_sub_mode", "radio_get_ptt"}) {
    EXPECT_EQ(error(cmd), "not connected") << cmd;
  }
  EXPECT_EQ(error("radio_set_frequency", {{"freqHz", 145'900'000}}), "not connected");
  EXPECT_EQ(error("radio_update_doppler", {{"rxFreqHz", 145'900'000}}), "not connected");
  EXPECT_EQ(ok("radio_get_ctcss_tone"), nullptr);
  EXPECT_EQ(ok("radio_disconnect"), nullptr);
  EXPECT_TRUE(ok("list_radio_ports").is_array());
  // Mode names are matched by case: "cw-r" is refused here, while "CW-R" is accepted in the next
  // test.
  EXPECT_EQ(error("radio_set_mode", {{"mode", "cw-r"}}).rfind("bad arguments: ", 0), 0u);
  EXPECT_EQ(error("radio_set_frequency", {{"freqHz", -1}}).rfind("bad arguments: ", 0), 0u);
  // Neither the unconnected nor the negative-frequency request reached the point where the
  // activity line is written.
  EXPECT_EQ(count_captured("radio frequency set"), 0u);
}

// Connecting puts the simulator into satellite mode and disconnecting takes it out again. The
// radio starts at 145.9 MHz on main and 435 MHz on sub.
TEST_F(RadioCommands, Ic9700ReadAndTune) {
  sim::Ic9700Simulator radio({});
  configure("ic9700", radio.link_path());
  EXPECT_EQ(ok("get_radio_config")["port"], radio.link_path());
  EXPECT_EQ(ok("radio_connect"), nullptr);
  EXPECT_EQ(ok("radio_is_connected"), true);
  EXPECT_TRUE(radio.satellite_mode());
  EXPECT_EQ(ok("radio_get_frequency"), 145'900'000);
  EXPECT_EQ(ok("radio_get_sub_frequency"), 435'000'000);
  ok("radio_set_mode", {{"mode", "CW-R"}});
  EXPECT_EQ(ok("radio_get_mode"), "CW-R");
  ok("radio_set_sub_mode", {{"mode", "USB"}});
  EXPECT_EQ(ok("radio_get_sub_mode"), "USB");
  ok("radio_set_sub_frequency", {{"freqHz", 1'296'100'000}});
  ok("radio_set_frequency", {{"freqHz", 435'800'000}});
  EXPECT_EQ(radio.main().frequency_hz, 435'800'000u);
  radio.set_ptt(true);
  EXPECT_EQ(ok("radio_get_ptt"), true);
  // The activity line names the mode CwR, not the CW-R text the command was given.
  EXPECT_EQ(count_captured("radio mode set: CwR"), 1u);
  EXPECT_EQ(count_captured("radio sub frequency set: 1296100000 Hz"), 1u);

  // A refused tuning still leaves its activity text, and answers the refusal.
  radio.refuse(civ::cmd::set_frequency);
  // The refusal is passed back with the refused command's code in hex.
  EXPECT_EQ(error("radio_set_frequency", {{"freqHz", 435'900'000}}), "radio rejected command 0x05");
  EXPECT_EQ(count_captured("radio frequency set: 435900000 Hz"), 1u);

  EXPECT_EQ(ok("radio_disconnect"), nullptr);
  EXPECT_FALSE(radio.satellite_mode());
  EXPECT_EQ(ok("radio_is_connected"), false);
}

// The second client makes one round trip first, so its connection is known to be up before the
// first broadcast it must receive.
TEST_F(RadioCommands, TonesReachEveryTab) {
  sim::Ic9700Simulator radio({});
  configure("ic9700", radio.link_path());
  ok("radio_connect");
  WsClient other(server.port());
  other.call("core_version");

  // Setting the sub tone changes the single value that radio_get_ctcss_tone reports. The activity
  // line shows the tone as an optional value, Some(88.5) here and None when it is off.
  ok("radio_set_sub_ctcss_tone", {{"toneHz", 88.5}});
  EXPECT_EQ(ok("radio_get_ctcss_tone"), 88.5);
  auto event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->dump(), R"({"event":"radio-ctcss-tone-changed","payload":88.5})");
  EXPECT_EQ(count_captured("radio CTCSS tone (sub) set: Some(88.5)"), 1u);

  // Without toneHz the tone is switched off, which reads back as null.
  ok("radio_set_ctcss_tone");  // no arguments: tone off
  EXPECT_EQ(ok("radio_get_ctcss_tone"), nullptr);
  event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], nullptr);
  EXPECT_EQ(count_captured("radio CTCSS tone (main) set: None"), 1u);

  ok("radio_apply_operating_mode", {{"rxFreqHz", 435'800'000},
                                    {"rxMode", "FM"},
                                    {"txFreqHz", 145'900'000},
                                    {"txMode", "FM"},
                                    {"txToneHz", 67}});
  EXPECT_EQ(ok("radio_get_ctcss_tone"), 67.0);
  event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], 67.0);
  EXPECT_EQ(count_captured("radio operating mode applied: rx=Some(435800000) Hz (Some(Fm)), "
                           "tx=Some(145900000) Hz (Some(Fm)), tone=Some(67.0)"),
            1u);
  // On the IC-9700 the uplink frequency and its tone land on the sub receiver.
  EXPECT_EQ(radio.sub().frequency_hz, 145'900'000u);
  EXPECT_DOUBLE_EQ(radio.sub().tone_hz, 67.0);

  // Only a downlink: the last tone is cleared and announced.
  ok("radio_apply_operating_mode", {{"rxFreqHz", 435'810'000}, {"rxMode", "FM"}});
  EXPECT_EQ(ok("radio_get_ctcss_tone"), nullptr);
  event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], nullptr);
  // Only the tail of the activity line is matched, because the downlink part now names 435810000
  // Hz.
  EXPECT_EQ(count_captured("tx=None Hz (None), tone=None"), 1u);

  // A refused tone changes nothing.
  ok("radio_set_ctcss_tone", {{"toneHz", 88.5}});
  // Drains the event from the 88.5 Hz set, so the no-event check after the refusal is not
  // satisfied by a leftover event.
  other.wait_event();
  radio.refuse(civ::cmd::tone);
  EXPECT_EQ(error("radio_set_ctcss_tone", {{"toneHz", 100.0}}), "radio rejected command 0x1B");
  EXPECT_EQ(ok("radio_get_ctcss_tone"), 88.5);
  // A 300 ms wait that must time out: the refused tone sent no event.
  EXPECT_FALSE(other.wait_event(300ms));

  // Connecting and disconnecting clear it without an event.
  sim::Ic9700Simulator second({});
  configure("ic9700", second.link_path());
  ok("radio_connect");
  EXPECT_EQ(ok("radio_get_ctcss_tone"), nullptr);
}

// Success is judged by counting the test process's descriptors on each simulator's terminal,
// because a second connect must close the link to the first radio rather than leave it open.
TEST_F(RadioCommands, ConnectTwiceLeavesOneRadio) {
  // The second connect goes to another radio.
  sim::Ic9700Simulator radio({});
  sim::Ic9700Simulator second({});
  configure("ic9700", radio.link_path());
  const int before = open_on(radio.link_path());  // the simulator's own end
  const int second_before = open_on(second.link_path());
  ok("radio_connect");
  EXPECT_GT(open_on(radio.link_path()), before);
  configure("ic9700", second.link_path());
  ok("radio_connect");
  // One deadline serves both wait loops, so the second loop gets only what remains of the 5 s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Closing the replaced link is polled for instead of expected at once.
  while (open_on(radio.link_path()) > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open_on(radio.link_path()), before);  // the first radio was dropped
  const int one_radio = open_on(second.link_path());
  EXPECT_GT(one_radio, second_before);
  EXPECT_EQ(ok("radio_get_frequency"), 145'900'000);
  ok("radio_disconnect");
  // The same 5 s deadline, so this loop gets only what the first one left over.
  while (open_on(second.link_path()) > second_before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open_on(second.link_path()), second_before);
}

TEST_F(RadioCommands, ReconnectToTheSamePortTakesOverTheRadio) {
  sim::Ic9700Simulator radio({});
  configure("ic9700", radio.link_path());
  const int before = open_on(radio.link_path());
  ok("radio_connect");
  // Each probe must reach the new connection, not the replaced one's reader.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(ok("radio_connect"), nullptr) << "attempt " << i;
    EXPECT_EQ(ok("radio_get_frequency"), 145'900'000);
  }
  ok("radio_disconnect");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (open_on(radio.link_path()) > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open_on(radio.link_path()), before);  // nothing of the old radios left open
}

// The silent radio never answers, so the raw request with id "f" stays pending while another
// client's commands are served.
TEST_F(RadioCommands, UnplugFailsTheWaitingCommandWhileOthersAreAnswered) {
  sim::Ic9700Simulator radio({});
  configure("ic9700", radio.link_path());
  ok("radio_connect");
  radio.set_fault(sim::Fault::silent);
  ws.send_text(R"({"id":"f","cmd":"radio_get_frequency"})");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polled for up to 5 s until the simulator holds three frames; the loop ends either way, so a
  // slow server is not failed here.
  while (radio.received_frames().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Both commands on the second connection are answered without the radio while "f" is still
  // waiting on it.
  WsClient other(server.port());
  EXPECT_EQ(other.call("radio_get_ctcss_tone")["ok"], true);
  EXPECT_EQ(other.call("get_radio_offset")["ok"], true);
  radio.unplug();
  auto answer = ws.wait_response("f", 10s);
  ASSERT_TRUE(answer);
  // Unplugging ends the pending request with the serial-closed error instead of letting it run to
  // its 10 s limit.
  EXPECT_EQ(Json::parse(*answer)["error"], "serial connection closed");
  EXPECT_EQ(ok("radio_is_connected"), true);  // until the operator disconnects
  EXPECT_EQ(ok("radio_disconnect"), nullptr);
}

// On the TS-2000 the downlink goes to main and the uplink to sub, each with its own mode.
TEST_F(RadioCommands, Ts2000OperatingModeAndDoppler) {
  sim::Ts2000Simulator radio({});
  configure("ts2000", radio.link_path(), 9600);
  ok("radio_connect");
  ok("radio_apply_operating_mode", {{"rxFreqHz", 435'800'000},
                                    {"rxMode", "USB"},
                                    {"txFreqHz", 145'900'000},
                                    {"txMode", "LSB"},
                                    {"txToneHz", nullptr}});
  EXPECT_EQ(ok("radio_get_mode"), "USB");
  EXPECT_EQ(ok("radio_get_sub_mode"), "LSB");
  radio.clear_received_commands();
  ok("radio_update_doppler", {{"rxFreqHz", 435'801'234}, {"txFreqHz", 145'898'766}});
  EXPECT_EQ(ok("radio_get_frequency"), 435'801'234);
  EXPECT_EQ(ok("radio_get_sub_frequency"), 145'898'766);
  radio.set_ptt(true);
  // With PTT keyed, the Doppler update moves main to 435,801,000 but leaves sub at 145,898,766
  // instead of 145,899,000, so the transmit frequency is not changed mid-transmission.
  ok("radio_update_doppler", {{"rxFreqHz", 435'801'000}, {"txFreqHz", 145'899'000}});
  EXPECT_EQ(ok("radio_get_frequency"), 435'801'000);
  EXPECT_EQ(ok("radio_get_sub_frequency"), 145'898'766);
  EXPECT_EQ(ok("radio_get_ptt"), true);
}

}  // namespace
}  // namespace tarnwick::testing
