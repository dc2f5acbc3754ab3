/*
 * Drives the radio simulator over its link through PortClient: each test writes frames spelled out
 * byte by byte, reads replies up to the 0xFD terminator, then checks both the bytes and the
 * simulator's own accessors. Each fixture test gets a new simulator with default options and a
 * client opened on its link path; the two plain TESTs build their own with custom options. Echo,
 * transceive, PTT, faults, front-panel dialing and unplugging are switched directly on the
 * simulator object while the client watches the wire. command and reply differ only in the order
 * of the two bytes after the preamble, the same swap the address test shows when the simulator
 * answers a sender.
 */
#include "ic9700_sim/ic9700_simulator.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "port_client.hpp"

namespace tarnwick::sim {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::PortClient;

// Frames are spelled out byte by byte here, not built with the codec, so the
// simulator and the station's codec are each held to the radio's bytes.
const std::string read_id = bytes({0xFE, 0xFE, 0xA2, 0xE0, 0x19, 0x00, 0xFD});
// The reply repeats the command body and adds one byte before the terminator; with address 0x7C
// that byte becomes 0x7C, so it carries the simulator's own address.
const std::string id_reply = bytes({0xFE, 0xFE, 0xE0, 0xA2, 0x19, 0x00, 0xA2, 0xFD});
// ok and ng are the fixed answers for an accepted and a refused command.
const std::string ok = bytes({0xFE, 0xFE, 0xE0, 0xA2, 0xFB, 0xFD});
const std::string ng = bytes({0xFE, 0xFE, 0xE0, 0xA2, 0xFA, 0xFD});

// Wraps a body in the preamble, the two address bytes of a frame sent to the simulator, and the
// terminator.
std::string command(std::initializer_list<unsigned char> body) {
  return bytes({0xFE, 0xFE, 0xA2, 0xE0}) + bytes(body) + bytes({0xFD});
}

// Same wrapping with the two address bytes swapped, the order the simulator answers in.
std::string reply(std::initializer_list<unsigned char> body) {
  return bytes({0xFE, 0xFE, 0xE0, 0xA2}) + bytes(body) + bytes({0xFD});
}

class Ic9700SimulatorTest : public ::testing::Test {
 protected:
  // Returns only the first complete frame; anything after it stays buffered in the client for the
  // next read. "(nothing)" after the one-second default timeout makes a missing answer show up
  // plainly in a failed comparison.
  std::string exchange(const std::string& frame) {
    port.write(frame);
    return port.read_until('\xFD').value_or("(nothing)");
  }

  // Declared before port, so the link exists when the client opens it, and the client is destroyed
  // first.
  Ic9700Simulator radio{{}};
  PortClient port{radio.link_path()};
};

TEST_F(Ic9700SimulatorTest, AnswersTheIdAndFrequencyRequests) {
  EXPECT_EQ(exchange(read_id), id_reply);
  EXPECT_EQ(exchange(command({0x03})), reply({0x03, 0x00, 0x00, 0x90, 0x45, 0x01}));
  EXPECT_EQ(exchange(command({0x05, 0x00, 0x50, 0x95, 0x45, 0x01})), ok);
  EXPECT_EQ(exchange(command({0x03})), reply({0x03, 0x00, 0x50, 0x95, 0x45, 0x01}));
  // The frequency set two frames earlier is both read back over the wire and seen in the
  // simulator's state.
  EXPECT_EQ(radio.main().frequency_hz, 145'955'000u);
}

TEST_F(Ic9700SimulatorTest, MainAndSubNeverShareABand) {
  // Main on 145.9 MHz, Sub on 435.0 MHz: Main to 435.8 MHz is refused ...
  EXPECT_EQ(exchange(command({0x05, 0x00, 0x00, 0x80, 0x35, 0x04})), ng);
  EXPECT_EQ(radio.main().frequency_hz, 145'900'000u);
  // ... until Sub is parked on 1.2 GHz through the Sub bracket.
  EXPECT_EQ(exchange(command({0x07, 0xD1})), ok);
  // With Sub selected, the read answers for Sub, not Main.
  EXPECT_EQ(exchange(command({0x03})), reply({0x03, 0x00, 0x00, 0x00, 0x35, 0x04}));
  EXPECT_EQ(exchange(command({0x05, 0x00, 0x00, 0x90, 0x45, 0x01})), ng);  // Main's band
  EXPECT_EQ(exchange(command({0x05, 0x00, 0x00, 0x00, 0x96, 0x12})), ok);
  // Selects Main again, which is why sub_selected is false below.
  EXPECT_EQ(exchange(command({0x07, 0xD0})), ok);
  EXPECT_EQ(exchange(command({0x05, 0x00, 0x00, 0x80, 0x35, 0x04})), ok);
  EXPECT_EQ(radio.main().frequency_hz, 435'800'000u);
  EXPECT_EQ(radio.sub().frequency_hz, 1'296'000'000u);
  EXPECT_FALSE(radio.sub_selected());
  // The front panel is held to the same rule, and to the radio's bands.
  EXPECT_FALSE(radio.dial_sub(436'000'000));
  EXPECT_FALSE(radio.dial_main(100'000'000));
}

TEST_F(Ic9700SimulatorTest, EchoCopiesTheFrameBeforeTheReply) {
  radio.set_echo(true);
  port.write(read_id);
  // With echo on, the command comes back first as its own frame, then the reply.
  EXPECT_EQ(port.read_until('\xFD'), read_id);
  EXPECT_EQ(port.read_until('\xFD'), id_reply);
  radio.set_echo(false);
  EXPECT_EQ(exchange(read_id), id_reply);
  // After echo is turned off, nothing stray is left once the reply is read.
  EXPECT_EQ(port.read_for(100ms), "");
}

TEST_F(Ic9700SimulatorTest, FrontPanelTuningIsBroadcastWhileTransceiveIsOn) {
  ASSERT_TRUE(radio.dial_main(145'950'000));
  // With transceive off, a front-panel change sends nothing in 200 ms.
  EXPECT_EQ(port.read_for(200ms), "");
  radio.set_transceive(true);
  ASSERT_TRUE(radio.dial_main(145'960'000));
  // With transceive on, the same kind of change arrives unasked as a frame.
  EXPECT_EQ(port.read_until('\xFD'),
            bytes({0xFE, 0xFE, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x96, 0x45, 0x01, 0xFD}));
}

TEST_F(Ic9700SimulatorTest, ReportsThePttSwitch) {
  EXPECT_EQ(exchange(command({0x1C, 0x00})), reply({0x1C, 0x00, 0x00}));
  radio.set_ptt(true);
  EXPECT_EQ(exchange(command({0x1C, 0x00})), reply({0x1C, 0x00, 0x01}));
}

TEST_F(Ic9700SimulatorTest, ToneDuplexModeAndSatelliteSettings) {
  EXPECT_EQ(exchange(command({0x1B, 0x00, 0x00, 0x08, 0x85})), ok);
  EXPECT_EQ(exchange(command({0x16, 0x42, 0x01})), ok);
  EXPECT_EQ(exchange(command({0x1A, 0x05, 0x00, 0x44, 0x00, 0x00, 0x05, 0x00})), ok);
  EXPECT_EQ(exchange(command({0x0F, 0x11})), ok);
  EXPECT_EQ(exchange(command({0x16, 0x5A, 0x01})), ok);
  EXPECT_EQ(exchange(command({0x06, 0x07})), ok);
  EXPECT_EQ(exchange(command({0x04})), reply({0x04, 0x07, 0x01}));
  EXPECT_EQ(exchange(command({0x06, 0x06})), ng);  // a code without a mode
  // Refused, so the duplex setting from the 0x0F 0x11 frame above stays, as duplex() shows.
  EXPECT_EQ(exchange(command({0x0F, 0x13})), ng);
  // A command the simulator does not know is answered with ng.
  EXPECT_EQ(exchange(command({0x55})), ng);
  const auto main = radio.main();
  EXPECT_DOUBLE_EQ(main.tone_hz, 88.5);
  EXPECT_TRUE(main.tone_on);
  EXPECT_EQ(main.mode, Mode::cw_r);
  EXPECT_EQ(radio.duplex_offset_hz(), 5'000'000u);
  EXPECT_EQ(radio.duplex(), 0x11);
  EXPECT_TRUE(radio.satellite_mode());
  // Sub's tone stays off: those settings went to Main, the selected side.
  EXPECT_FALSE(radio.sub().tone_on);
}

TEST_F(Ic9700SimulatorTest, FramesForOtherAddressesGetNoAnswer) {
  port.write(bytes({0xFE, 0xFE, 0x7C, 0xE0, 0x19, 0x00, 0xFD}));
  EXPECT_EQ(port.read_for(200ms), "");
  // The simulator does not answer the frame but still records it.
  EXPECT_EQ(radio.received_frames().size(), 1u);
}

TEST(Ic9700SimulatorAddress, RepliesFromItsOwnAddressToTheSender) {
  Ic9700Simulator::Options options;
  options.address = 0x7C;
  Ic9700Simulator radio(options);
  PortClient port(radio.link_path());
  port.write(bytes({0xFE, 0xFE, 0x7C, 0xE1, 0x19, 0x00, 0xFD}));
  EXPECT_EQ(port.read_until('\xFD'), bytes({0xFE, 0xFE, 0xE1, 0x7C, 0x19, 0x00, 0x7C, 0xFD}));
}

TEST_F(Ic9700SimulatorTest, FaultSwitches) {
  radio.set_fault(Fault::silent);
  port.write(read_id);
  EXPECT_EQ(port.read_for(200ms), "");
  radio.set_fault(Fault::garbage);
  port.write(read_id);
  const std::string noise = port.read_for(200ms);
  // Garbage mode sends bytes, but never the real reply among them.
  EXPECT_FALSE(noise.empty());
  EXPECT_EQ(noise.find(id_reply), std::string::npos);
  radio.set_fault(Fault::none);
  EXPECT_EQ(exchange(read_id), id_reply);
}

TEST_F(Ic9700SimulatorTest, UnplugEndsTheStreamAndRemovesTheLink) {
  const std::string link = radio.link_path();
  radio.unplug();
  EXPECT_TRUE(port.sees_end_of_stream());
  // symlink_status checks the link itself, so even a link left dangling would fail this check.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(Ic9700SimulatorLink, StaysAtTheGivenPathAcrossReopens) {
  const auto link = std::filesystem::temp_directory_path() / "tarnwick-ic9700-link-test";
  {
    Ic9700Simulator::Options options;
    options.link_path = link.string();
    Ic9700Simulator radio(options);
    EXPECT_EQ(radio.link_path(), link.string());
    // Two opens in a row are each answered: the link survives a client closing it.
    for (int i = 0; i < 2; ++i) {
      PortClient port(link.string());
      port.write(read_id);
      EXPECT_EQ(port.read_until('\xFD'), id_reply);
    }
  }
  // Destroying the simulator removes the link it was given.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace
}  // namespace tarnwick::sim
