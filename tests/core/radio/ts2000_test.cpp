// The TS-2000 driver end to end against the simulated radio on a
// pseudo-terminal.

#include <gmock/gmock.h>

#include "radio/radio.hpp"
#include "radio/ts2000.hpp"
#include "radio_fixture.hpp"
#include "ts2000_sim/ts2000_simulator.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

class Ts2000Test : public testing::RadioFixture {
 protected:
  RadioConfig config() const { return {RadioKind::ts2000, sim_.link_path(), 9600, 0xA2}; }

  // Waits for the two probe commands, then clears them and the activity log, so each test sees
  // only its own traffic. Returns nullptr if opening failed, after recording a non-fatal failure.
  std::shared_ptr<Ts2000> open() {
    auto radio = run(Ts2000::open(ioc_.get_executor(), config()));
    EXPECT_TRUE(radio) << radio.error();
    wait_for(2);  // ID, SA1
    sim_.clear_received_commands();
    activity();
    return radio ? *radio : nullptr;
  }

  // Sets are not confirmed: wait until the radio has read `n` commands.
  void wait_for(std::size_t n) {
    // Polls every 5 ms for up to 5 s. On timeout it simply returns, and the caller's comparison
    // then fails, showing what did arrive.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sim_.received_commands().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }

  // Returns everything received so far, which may be more than n, and clears it so the next call
  // starts empty.
  std::vector<std::string> commands(std::size_t n) {
    wait_for(n);
    auto out = sim_.received_commands();
    sim_.clear_received_commands();
    return out;
  }

  sim::Ts2000Simulator sim_{{}};
};

// connect_radio sends ID and then SA1, logging one activity line per command before the connected
// line. disconnect sends SA0.
TEST_F(Ts2000Test, ConnectProbesSwitchesSatelliteModeOnAndAnnounces) {
  auto radio = run(connect_radio(config()));
  ASSERT_TRUE(radio) << radio.error();
  EXPECT_EQ(radio->kind(), RadioKind::ts2000);
  EXPECT_THAT(commands(2), ElementsAre("ID", "SA1"));
  EXPECT_TRUE(sim_.satellite_mode());
  EXPECT_THAT(activity(), ElementsAre("ID -> 019", "SA1 -> (set, no reply expected)",
                                      fmt::format("connected on {} @ 9600 baud, ID reply: 019",
                                                  sim_.link_path())));
  run(radio->disconnect());
  EXPECT_THAT(commands(1), ElementsAre("SA0"));
}

// With no reply to ID, connect fails with a message naming the port and what to check, and only
// the failed exchange is logged.
TEST_F(Ts2000Test, SilentRadioFailsTheProbe) {
  sim_.set_fault(sim::Fault::silent);
  auto radio = run(connect_radio(config()));
  ASSERT_FALSE(radio);
  EXPECT_EQ(radio.error(),
            "opened " + sim_.link_path() +
                " but got no response from a radio: timed out waiting for a response to 'ID' "
                "(check the radio is powered on, the port/baud in Station Setup are right, and "
                "the radio's PC COM port baud rate matches)");
  EXPECT_THAT(activity(), ElementsAre("ID -> ERROR: timed out waiting for a response to 'ID'"));
}

// Setting the sub mode selects VFO B with FR1 before sending MD2 for USB. The reads that follow
// report the simulator's state.
TEST_F(Ts2000Test, FrequenciesAndModes) {
  auto radio = open();
  ASSERT_TRUE(run(radio->set_frequency(145'900'000)));
  ASSERT_TRUE(run(radio->set_sub_frequency(435'800'000)));
  ASSERT_TRUE(run(radio->set_sub_mode(Mode::usb)));
  EXPECT_THAT(commands(4), ElementsAre("FA00145900000", "FB00435800000", "FR1", "MD2"));
  EXPECT_EQ(*run(radio->get_frequency()), 145'900'000u);
  EXPECT_EQ(*run(radio->get_sub_frequency()), 435'800'000u);
  EXPECT_EQ(*run(radio->get_sub_mode()), Mode::usb);
  EXPECT_EQ(*run(radio->get_mode()), Mode::fm);
  // The receive-VFO selection is left where the last operation put it.
  EXPECT_EQ(sim_.receive_vfo(), sim::Vfo::a);
  EXPECT_THAT(activity(), Contains("FA00145900000 -> (set, no reply expected)"));
  // activity() already drained the sink on the previous line, and nothing has been logged since,
  // so this call returns empty.
  EXPECT_THAT(activity(), ::testing::IsEmpty());

  // A mode digit with no mapping makes get_mode fail, with the code shown as hex.
  sim_.force_mode_digit(sim::Vfo::a, '8');
  auto mode = run(radio->get_mode());
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), "unrecognized mode code 0x38");
}

// 88.52 Hz is sent as the same TN08 as 88.5, while 88.0 is refused. Clearing the sub tone sends
// FR0, FR1, TO0, which leaves VFO A's tone on and turns only B's off.
TEST_F(Ts2000Test, ToneSequences) {
  auto radio = open();
  ASSERT_TRUE(run(radio->set_ctcss_tone(88.5)));
  ASSERT_TRUE(run(radio->set_ctcss_tone(88.52)));
  EXPECT_THAT(commands(6), ElementsAre("FR0", "TN08", "TO1", "FR0", "TN08", "TO1"));
  auto refused = run(radio->set_ctcss_tone(88.0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "88.0 Hz is not one of the TS-2000's 38 standard CTCSS tones");
  ASSERT_TRUE(run(radio->set_sub_ctcss_tone(std::nullopt)));
  EXPECT_THAT(commands(3), ElementsAre("FR0", "FR1", "TO0"));
  EXPECT_FALSE(sim_.vfo(sim::Vfo::b).tone_on);
  EXPECT_TRUE(sim_.vfo(sim::Vfo::a).tone_on);
}

// With auto-information on, the simulator reports the dial change unasked. The PTT read still gets
// its own answer, and a later frequency read sees the new value.
TEST_F(Ts2000Test, PttAndUnrelatedLines) {
  sim_.set_auto_information(true);
  auto radio = open();
  EXPECT_FALSE(*run(radio->get_ptt()));
  sim_.set_ptt(true);
  ASSERT_TRUE(sim_.dial(sim::Vfo::a, 145'950'000));  // reported unasked, then discarded
  EXPECT_TRUE(*run(radio->get_ptt()));
  EXPECT_EQ(*run(radio->get_frequency()), 145'950'000u);
}

TEST_F(Ts2000Test, UnplugWhileWaitingClosesTheConnection) {
  auto radio = open();
  sim_.set_fault(sim::Fault::silent);
  auto waiting = start(radio->get_ptt());
  // Waits until the radio has read the PTT command, so the unplug happens while the read is
  // pending.
  wait_for(1);
  sim_.unplug();
  // The pending read ends with the closed-connection error instead of waiting out its timeout, and
  // later writes fail too.
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "serial connection closed");
  EXPECT_FALSE(run(radio->set_frequency(145'900'000)));
}

}  // namespace
}  // namespace tarnwick
