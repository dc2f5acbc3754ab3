// The IC-9700 driver end to end against the simulated radio on a
// pseudo-terminal.

#include <gmock/gmock.h>

#include "ic9700_sim/ic9700_simulator.hpp"
#include "pty_sim/simulated_port.hpp"
#include "radio/ic9700.hpp"
#include "radio/radio.hpp"
#include "radio_fixture.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::body_text;
using ::testing::Contains;
using ::testing::ElementsAre;

// Appended to every probe-failure message after the CI-V error, as in
// ProbeFailuresNameThePortAndAddress.
const std::string probe_advice =
    " (check the radio is powered on, the port/baud/CI-V address in Station Setup are right, "
    "and CI-V USB Port is linked to [USB] in the radio's own SET menu)";

class Ic9700Test : public testing::RadioFixture {
 protected:
  RadioConfig config(std::uint8_t address = civ::default_radio_address) const {
    return {RadioKind::ic9700, sim_.link_path(), 115200, address};
  }

  // Opens the driver directly, without the connect probe. It then drains the simulator's frames
  // and the fixture's activity lines, so each test sees only the traffic it causes. On failure it
  // returns nullptr after recording the error.
  std::shared_ptr<Ic9700> open() {
    auto radio = run(Ic9700::open(ioc_.get_executor(), config()));
    EXPECT_TRUE(radio) << radio.error();
    sim_.clear_received_frames();
    activity();
    return radio ? *radio : nullptr;
  }

  // Drains as it reads, so consecutive calls return disjoint batches of frames.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const auto& f : sim_.received_frames()) {
      out.push_back(body_text(f));
    }
    sim_.clear_received_frames();
    return out;
  }

  sim::Ic9700Simulator sim_{{}};
};

// Connecting sends the identity probe (19 00) and then switches satellite mode on (16 5A 01),
// logging each exchange before the "connected" line. Disconnect switches satellite mode off again.
TEST_F(Ic9700Test, ConnectProbesSwitchesSatelliteModeOnAndAnnounces) {
  auto radio = run(connect_radio(config()));
  ASSERT_TRUE(radio) << radio.error();
  EXPECT_EQ(radio->kind(), RadioKind::ic9700);
  EXPECT_TRUE(sim_.satellite_mode());
  EXPECT_THAT(frames(), ElementsAre("19 00", "16 5A 01"));
  EXPECT_THAT(activity(),
              ElementsAre("19 Some(00) [] -> [A2]", "16 Some(5A) [01] -> []",
                          fmt::format("connected on {} @ 115200 baud, CI-V address 0xA2",
                                      sim_.link_path())));
  run(radio->disconnect());
  EXPECT_FALSE(sim_.satellite_mode());
  EXPECT_THAT(frames(), ElementsAre("16 5A 00"));
}

TEST_F(Ic9700Test, ProbeFailuresNameThePortAndAddress) {
  auto missing = run(connect_radio({RadioKind::ic9700, "/dev/no-such-radio", 115200, 0xA2}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to open serial port /dev/no-such-radio: No such file or directory");

  // A wrong address: the radio ignores frames for another station.
  auto wrong = run(connect_radio(config(0x94)));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "opened " + sim_.link_path() +
                               " but got no response from a radio at CI-V address 0x94: " +
                               "timed out waiting for a CI-V reply" + probe_advice);

  // A rejected identity probe also fails the connect, with the rejection in the message.
  sim_.refuse(civ::cmd::read_id);
  auto refused = run(connect_radio(config()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "opened " + sim_.link_path() +
                                 " but got no response from a radio at CI-V address 0xA2: " +
                                 "radio rejected command 0x19" + probe_advice);
}

// Refusing the satellite-mode switch is only logged and the connection is still returned.
// activity() drains, so the second call finds nothing left.
TEST_F(Ic9700Test, RefusedSatelliteModeStillConnects) {
  sim_.refuse(civ::cmd::function);
  auto radio = run(connect_radio(config()));
  ASSERT_TRUE(radio) << radio.error();
  EXPECT_THAT(activity(), Contains("could not enable satellite mode on connect: radio rejected "
                                   "command 0x16"));
  EXPECT_THAT(activity(), ::testing::IsEmpty());
}

// The radio echoes each command and also broadcasts the dial change to address 00. That broadcast
// is already queued before the first query. Each query must still get its own reply, so echoes and
// broadcasts are skipped.
TEST_F(Ic9700Test, EchoAndBroadcastsAreDiscarded) {
  sim_.set_echo(true);
  sim_.set_transceive(true);
  auto radio = open();
  ASSERT_TRUE(sim_.dial_main(145'950'000));  // broadcast to 00, waits in the queue
  EXPECT_EQ(*run(radio->get_frequency()), 145'950'000u);
  EXPECT_EQ(*run(radio->get_sub_frequency()), 435'000'000u);
  EXPECT_EQ(*run(radio->get_mode()), Mode::fm);
  EXPECT_THAT(activity(), Contains("03 None [] -> [00, 00, 95, 45, 01]"));
}

// A station at another address answering every frame: its replies are
// never taken, and each one restarts the wait.
TEST_F(Ic9700Test, RepliesFromAnotherAddressTimeOut) {
  // The responder writes an ok frame from address 0x94 for every write. Each of these frames is
  // foreign to a driver expecting 0xA2, so the connect can only time out. It takes at least 900 ms
  // because the time-out is restarted by each of these frames.
  sim::SimulatedPort port("", "foreign");
  port.start([&port](std::string_view) {
    const auto ok = civ::build_frame(civ::controller_address, 0x94, civ::ok, std::nullopt, {});
    port.write(std::string(ok.begin(), ok.end()));
  });
  const auto started = std::chrono::steady_clock::now();
  auto radio = run(connect_radio({RadioKind::ic9700, port.link_path(), 115200, 0xA2}));
  ASSERT_FALSE(radio);
  EXPECT_NE(radio.error().find("timed out waiting for a CI-V reply"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

TEST_F(Ic9700Test, ActivityLinesAndNgTexts) {
  auto radio = open();
  ASSERT_TRUE(run(radio->set_frequency(145'900'000)));
  EXPECT_THAT(activity(), ElementsAre("05 None [00, 00, 90, 45, 01] -> []"));
  sim_.refuse(civ::cmd::set_mode);
  auto mode = run(radio->set_mode(Mode::usb));
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), "radio rejected command 0x06");
  EXPECT_THAT(activity(), ElementsAre("06 None [01] -> ERROR: radio rejected command 0x06"));
}

// Sub operations select Sub (07 D1) first and reselect Main (07 D0) afterwards. This holds even
// when the command in between is refused, so the radio is not left on Sub.
TEST_F(Ic9700Test, SubModeReselectsMainAfterARefusal) {
  auto radio = open();
  sim_.refuse(civ::cmd::set_mode);
  auto r = run(radio->set_sub_mode(Mode::usb));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "radio rejected command 0x06");
  EXPECT_THAT(frames(), ElementsAre("07 D1", "06 01", "07 D0"));
  EXPECT_FALSE(sim_.sub_selected());
}

// The simulator refuses setting Main into the band Sub is on. The driver then reads both
// frequencies, parks Sub at 1296 MHz, reselects Main, and retries the same set, which succeeds.
TEST_F(Ic9700Test, MainIntoSubsBandParksSubAndRetries) {
  auto radio = open();  // Main 145.9 MHz, Sub 435.0 MHz
  ASSERT_TRUE(run(radio->set_frequency(435'800'000)));
  EXPECT_EQ(sim_.main().frequency_hz, 435'800'000u);
  EXPECT_EQ(sim_.sub().frequency_hz, 1'296'000'000u);
  EXPECT_THAT(frames(), ElementsAre("05 00 00 80 35 04", "07 D1", "03", "07 D0", "03", "07 D1",
                                    "05 00 00 00 96 12", "07 D0", "05 00 00 80 35 04"));
  EXPECT_THAT(activity(), Contains("set_frequency: Main/Sub collision on UHF (430 MHz) -- parked "
                                   "Sub at 1.2 GHz (1296.0000 MHz), retrying"));
}

// Sub sits at 1296 MHz, so 460 MHz collides with nothing and no parking happens. The refusal
// therefore carries the cross-band hint, which compares the target with the frequency of the
// receiver being set. For Main that is 145.9 MHz and for Sub 1296 MHz.
TEST_F(Ic9700Test, RefusedTuningWithoutCollisionCarriesTheCrossBandHint) {
  auto radio = open();
  ASSERT_TRUE(sim_.dial_sub(1'296'000'000));
  // 460 MHz is UHF but outside what the radio tunes, so it refuses.
  auto r = run(radio->set_frequency(460'000'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "radio rejected command 0x05 -- looks like a cross-band limitation: radio is on VHF "
            "(144 MHz) (145.9000 MHz), target is UHF (430 MHz) (460.0000 MHz) -- band-change on "
            "the radio's front panel first, then retry");
  EXPECT_EQ(sim_.sub().frequency_hz, 1'296'000'000u);

  auto sub = run(radio->set_sub_frequency(460'000'000));
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error(),
            "radio rejected command 0x05 -- looks like a cross-band limitation: radio is on 1.2 "
            "GHz (1296.0000 MHz), target is UHF (430 MHz) (460.0000 MHz) -- band-change on the "
            "radio's front panel first, then retry");
  EXPECT_FALSE(sim_.sub_selected());
}

// Setting a tone writes it (1B) and then enables it (16 42 01), while clearing it only disables
// it. On Sub each of these two commands gets its own Sub and Main selection. Duplex writes the
// offset (1A 05) and then a direction: 0F 12 for plus and 0F 11 for minus. Clearing it sends only
// 0F 10.
TEST_F(Ic9700Test, ToneAndDuplexSequences) {
  auto radio = open();
  ASSERT_TRUE(run(radio->set_ctcss_tone(88.5)));
  ASSERT_TRUE(run(radio->set_ctcss_tone(std::nullopt)));
  EXPECT_THAT(frames(), ElementsAre("1B 00 00 08 85", "16 42 01", "16 42 00"));
  ASSERT_TRUE(run(radio->set_sub_ctcss_tone(67.0)));
  EXPECT_THAT(frames(),
              ElementsAre("07 D1", "1B 00 00 06 70", "07 D0", "07 D1", "16 42 01", "07 D0"));
  EXPECT_DOUBLE_EQ(sim_.sub().tone_hz, 67.0);
  EXPECT_TRUE(sim_.sub().tone_on);

  ASSERT_TRUE(run(radio->set_duplex(600'000)));
  ASSERT_TRUE(run(radio->set_duplex(-5'000'000)));
  ASSERT_TRUE(run(radio->set_duplex(std::nullopt)));
  EXPECT_THAT(frames(), ElementsAre("1A 05 00 44 00 60 00 00", "0F 12", "1A 05 00 44 00 00 05 00",
                                    "0F 11", "0F 10"));
}

TEST_F(Ic9700Test, ReadsAndParseErrors) {
  auto radio = open();
  sim_.set_ptt(true);
  EXPECT_TRUE(*run(radio->get_ptt()));
  // Setting and reading the Sub mode leaves Main's mode untouched, and Main is reselected at the
  // end.
  ASSERT_TRUE(run(radio->set_sub_mode(Mode::cw_r)));
  EXPECT_EQ(*run(radio->get_sub_mode()), Mode::cw_r);
  EXPECT_EQ(*run(radio->get_mode()), Mode::fm);
  EXPECT_FALSE(sim_.sub_selected());
}

TEST_F(Ic9700Test, UnplugWhileWaitingClosesTheConnection) {
  auto radio = open();
  sim_.set_fault(sim::Fault::silent);
  auto waiting = start(radio->get_frequency());
  // Polls for up to two seconds until the query frame has arrived. This ensures the unplug happens
  // while the exchange is waiting for its reply.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (sim_.received_frames().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  sim_.unplug();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "serial connection closed");
  // Later exchanges fail at the write.
  EXPECT_FALSE(run(radio->get_ptt()));
}

// with_device_link puts the link first only if the path exists and is not already listed.
// Otherwise the list is returned unchanged.
TEST(ListRadioPorts, TheDeviceLinkGoesFirstWhenItExistsAndWasNotListed) {
  const std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
  const std::string missing = "/nonexistent/ic9700-civ";
  EXPECT_EQ(with_device_link(ports, missing), ports);

  sim::SimulatedPort link("", "ic9700-civ");  // a path that exists
  EXPECT_THAT(with_device_link(ports, link.link_path()),
              ElementsAre(link.link_path(), "/dev/ttyS0", "/dev/ttyUSB0"));
  const std::vector<std::string> listed = {"/dev/ttyS0", link.link_path()};
  EXPECT_EQ(with_device_link(listed, link.link_path()), listed);
  EXPECT_TRUE(list_radio_ports());
}

}  // namespace
}  // namespace tarnwick
