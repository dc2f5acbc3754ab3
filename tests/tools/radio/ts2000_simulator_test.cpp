/*
 * Tests the TS-2000 simulator through the serial link it exposes, the way a client program would
 * use it. Each test gets a fresh simulator built with default options and a PortClient opened on
 * the simulator's link path. Commands go in as text ending in ';', and replies are read back up to
 * the next ';'. Tests also check the simulator's own accessors and its fault and unplug switches
 * against what comes over the link.
 */
#include "ts2000_sim/ts2000_simulator.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "port_client.hpp"

namespace tarnwick::sim {
namespace {

using namespace std::chrono_literals;
using testing::PortClient;

class Ts2000SimulatorTest : public ::testing::Test {
 protected:
  // Writes one command and waits for one ';'-terminated reply, so each call expects exactly one
  // answer; a missing reply shows up as "(nothing)" in the failure message instead of an empty
  // string.
  std::string query(const std::string& text) {
    port.write(text);
    return port.read_until(';').value_or("(nothing)");
  }

  // Declared before `port` on purpose: members are built in declaration order, so the link path
  // exists before the PortClient opens it.
  Ts2000Simulator radio{{}};
  PortClient port{radio.link_path()};
};

TEST_F(Ts2000SimulatorTest, IdentifiesAndTunesBothVfos) {
  EXPECT_EQ(query("ID;"), "ID019;");
  port.write("FA00146000000;FB00435800000;");
  // A timed read that returns empty shows that set commands produce no reply at all, not even a
  // late one.
  EXPECT_EQ(port.read_for(200ms), "");  // sets are not answered
  EXPECT_EQ(query("FA;"), "FA00146000000;");
  EXPECT_EQ(query("FB;"), "FB00435800000;");
  EXPECT_EQ(radio.vfo(Vfo::a).frequency_hz, 146'000'000u);
  // Both rejections answer "?;", so a bad value and a malformed length cannot be told apart from
  // the reply alone.
  EXPECT_EQ(query("FA00100000000;"), "?;");  // between the radio's bands
  EXPECT_EQ(query("FA145900000;"), "?;");    // too few digits
}

TEST_F(Ts2000SimulatorTest, ModeAndToneFollowTheReceiveVfo) {
  port.write("SA1;FR1;MD3;TN08;TO1;FR0;");
  EXPECT_EQ(query("MD;"), "MD4;");
  EXPECT_EQ(query("FR;"), "FR0;");
  port.write("FR1;");
  EXPECT_EQ(query("MD;"), "MD3;");
  EXPECT_EQ(query("TN;"), "TN08;");
  EXPECT_EQ(query("MD8;"), "?;");
  EXPECT_EQ(query("TN39;"), "?;");
  EXPECT_EQ(query("ZZ;"), "?;");
  EXPECT_TRUE(radio.satellite_mode());
  EXPECT_EQ(radio.vfo(Vfo::b).mode_digit, '3');
  EXPECT_TRUE(radio.vfo(Vfo::b).tone_on);
  EXPECT_FALSE(radio.vfo(Vfo::a).tone_on);
  EXPECT_EQ(radio.receive_vfo(), Vfo::b);
}

TEST_F(Ts2000SimulatorTest, StatusReplyCarriesTheTransmitFlagAtByteTwentySix) {
  // The status reply has a fixed layout. Indexing at 2 + 26 skips the two-letter "IF" prefix, so
  // the transmit flag can be checked without matching the whole string.
  EXPECT_EQ(query("IF;"), "IF00145900000     +000000000040000080;");
  radio.set_ptt(true);
  const std::string keyed = query("IF;");
  EXPECT_EQ(keyed, "IF00145900000     +000000000140000080;");
  EXPECT_EQ(keyed[2 + 26], '1');
  // RX is sent without a reply being read; the following IF query also confirms that RX was
  // handled first.
  port.write("RX;");
  EXPECT_EQ(query("IF;")[2 + 26], '0');
}

TEST_F(Ts2000SimulatorTest, ForcedModeDigitIsReportedAsIs) {
  radio.force_mode_digit(Vfo::a, '8');
  EXPECT_EQ(query("MD;"), "MD8;");
}

TEST_F(Ts2000SimulatorTest, AutoInformationReportsFrontPanelTuning) {
  ASSERT_TRUE(radio.dial(Vfo::a, 145'950'000));
  EXPECT_EQ(port.read_for(200ms), "");
  port.write("AI2;");
  // The query doubles as a barrier: once its reply is back, AI2 has been applied, so the next dial
  // must be reported.
  ASSERT_EQ(query("AI;"), "AI2;");  // the set has arrived before the dial turns
  ASSERT_TRUE(radio.dial(Vfo::a, 145'960'000));
  EXPECT_EQ(port.read_until(';'), "FA00145960000;");
}

TEST_F(Ts2000SimulatorTest, FaultSwitches) {
  radio.set_fault(Fault::silent);
  port.write("ID;");
  EXPECT_EQ(port.read_for(200ms), "");
  radio.set_fault(Fault::garbage);
  port.write("ID;");
  const std::string noise = port.read_for(200ms);
  EXPECT_FALSE(noise.empty());
  // Garbage must be non-empty and must not contain a real ID reply.
  EXPECT_EQ(noise.find("ID"), std::string::npos);
  radio.set_fault(Fault::none);
  EXPECT_EQ(query("ID;"), "ID019;");
}

TEST_F(Ts2000SimulatorTest, UnplugEndsTheStreamAndRemovesTheLink) {
  const std::string link = radio.link_path();
  radio.unplug();
  EXPECT_TRUE(port.sees_end_of_stream());
  // symlink_status looks at the link itself, so a dangling link left behind would still count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace
}  // namespace tarnwick::sim
