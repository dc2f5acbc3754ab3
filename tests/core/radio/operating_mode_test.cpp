// Operating modes and Doppler retuning on both simulated radios: which
// layout each combination of frequencies picks, what goes on the wire, and
// how a keyed transmitter (or an unreadable one) holds the uplink back.

#include <gmock/gmock.h>

#include "ic9700_sim/ic9700_simulator.hpp"
#include "radio/ic9700.hpp"
#include "radio/radio.hpp"
#include "radio/ts2000.hpp"
#include "radio_fixture.hpp"
#include "ts2000_sim/ts2000_simulator.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::body_text;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

TEST(LayoutFor, FollowsTheFrequencies) {
  EXPECT_EQ(layout_for(145'800'000, 145'800'000), RadioLayout::simplex);
  EXPECT_EQ(layout_for(435'000'000, 437'000'000), RadioLayout::duplex);
  EXPECT_EQ(layout_for(435'800'000, 145'900'000), RadioLayout::satellite);
  EXPECT_EQ(layout_for(435'800'000, std::nullopt), RadioLayout::satellite);
  EXPECT_EQ(layout_for(std::nullopt, std::nullopt), RadioLayout::satellite);
}

class Ic9700Modes : public testing::RadioFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.dial_sub(1'296'000'000));  // Sub out of the way of Main's targets
    auto radio =
        run(Ic9700::open(ioc_.get_executor(), {RadioKind::ic9700, sim_.link_path(), 115200, 0xA2}));
    ASSERT_TRUE(radio) << radio.error();
    radio_ = *radio;
    sim_.clear_received_frames();
  }

  Strings frames() {
    Strings out;
    for (const auto& f : sim_.received_frames()) {
      out.push_back(body_text(f));
    }
    sim_.clear_received_frames();
    return out;
  }

  sim::Ic9700Simulator sim_{{}};
  std::shared_ptr<Ic9700> radio_;
};

TEST_F(Ic9700Modes, ApplyPicksTheLayoutAndSendsItsSteps) {
  struct Case {
    OperatingModeSettings settings;
    RadioLayout layout;
    Strings frames;
  };
  const Case cases[] = {
      // Equal frequencies: simplex on Main; the tx mode stands in for a missing rx mode.
      {{145'800'000, std::nullopt, 145'800'000, Mode::fm, 67.0},
       RadioLayout::simplex,
       {"16 5A 00", "05 00 00 80 45 01", "06 05", "0F 10", "1B 00 00 06 70", "16 42 01"}},
      // One band, two frequencies: a repeater split on Main; the tx mode is not used.
      {{435'000'000, std::nullopt, 437'000'000, Mode::fm, std::nullopt},
       RadioLayout::duplex,
       {"16 5A 00", "05 00 00 00 35 04", "1A 05 00 44 00 00 02 00", "0F 12", "16 42 00"}},
      // Cross band: satellite mode, Main receives, Sub transmits with the tone.
      {{435'800'000, Mode::usb, 145'900'000, Mode::lsb, 88.5},
       RadioLayout::satellite,
       {"16 5A 00", "0F 10", "16 5A 01", "05 00 00 80 35 04", "06 01", "07 D1", "05 00 00 90 45 01",
        "07 D0", "07 D1", "06 00", "07 D0", "07 D1", "1B 00 00 08 85", "07 D0", "07 D1", "16 42 01",
        "07 D0"}},
      // Only a downlink: satellite, and the Sub tone switched off.
      {{435'900'000, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       RadioLayout::satellite,
       {"16 5A 00", "0F 10", "16 5A 01", "05 00 00 90 35 04", "07 D1", "16 42 00", "07 D0"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(apply_operating_mode(*radio_, c.settings)));
    EXPECT_EQ(radio_->layout(), c.layout);
    EXPECT_THAT(frames(), ElementsAreArray(c.frames));
  }
  EXPECT_TRUE(sim_.satellite_mode());
  EXPECT_EQ(sim_.main().frequency_hz, 435'900'000u);
}

TEST_F(Ic9700Modes, TheLayoutIsStoredEvenWhenAStepFails) {
  sim_.refuse(civ::cmd::duplex);
  auto r = run(apply_operating_mode(*radio_, {145'800'000, Mode::fm, 145'800'000, {}, {}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "radio rejected command 0x0F");
  EXPECT_EQ(radio_->layout(), RadioLayout::simplex);
  EXPECT_THAT(frames(), ElementsAreArray({"16 5A 00", "05 00 00 80 45 01", "06 05", "0F 10"}));
}

TEST_F(Ic9700Modes, DopplerFollowsTheLayoutAndTheTransmitter) {
  struct Case {
    OperatingModeSettings mode;
    bool keyed;
    Strings frames;
  };
  const std::uint64_t rx = 435'801'234, tx = 145'898'766;
  const Case cases[] = {
      {{435'800'000, {}, 145'900'000, {}, {}},
       false,
       {"1C 00", "05 34 12 80 35 04", "07 D1", "05 66 87 89 45 01", "07 D0"}},
      {{435'800'000, {}, 145'900'000, {}, {}}, true, {"1C 00", "05 34 12 80 35 04"}},
      {{435'800'000, {}, 435'800'000, {}, {}}, false, {"1C 00", "05 34 12 80 35 04"}},
      {{435'800'000, {}, 435'800'000, {}, {}}, true, {"1C 00"}},
      {{435'000'000, {}, 437'000'000, {}, {}},
       false,
       {"1C 00", "05 34 12 80 35 04", "1A 05 00 44 00 00 02 00", "0F 12"}},
      {{435'000'000, {}, 437'000'000, {}, {}}, true, {"1C 00"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(apply_operating_mode(*radio_, c.mode)));
    sim_.set_ptt(c.keyed);
    frames();
    // The duplex case sends tx - rx of the corrected pair.
    const std::uint64_t up = radio_->layout() == RadioLayout::duplex ? rx + 2'000'000 : tx;
    ASSERT_TRUE(run(update_doppler(*radio_, rx, up)));
    EXPECT_THAT(frames(), ElementsAreArray(c.frames));
    sim_.set_ptt(false);
  }
}

TEST_F(Ic9700Modes, AnUnreadableTransmitterCountsAsKeyed) {
  // Satellite layout after connecting: Main still follows, Sub is left alone.
  sim_.refuse(civ::cmd::transmit);
  ASSERT_TRUE(run(update_doppler(*radio_, 435'801'234, 145'898'766)));
  EXPECT_THAT(frames(), ElementsAreArray({"1C 00", "05 34 12 80 35 04"}));
  EXPECT_EQ(sim_.sub().frequency_hz, 1'296'000'000u);

  // Switched off: the read times out and Main's retune is still sent (its
  // failure then reads Sub and Main for the hint, which time out as well);
  // Sub is never tuned.
  sim_.set_fault(sim::Fault::silent);
  auto r = run(update_doppler(*radio_, 435'801'234, 145'898'766));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out waiting for a CI-V reply");
  EXPECT_THAT(frames(), ElementsAreArray({"1C 00", "05 34 12 80 35 04", "07 D1", "03"}));
}

TEST_F(Ic9700Modes, SameValuesTwiceSendTheSameCommandsTwice) {
  ASSERT_TRUE(run(update_doppler(*radio_, 435'800'000, std::nullopt)));
  ASSERT_TRUE(run(update_doppler(*radio_, 435'800'000, std::nullopt)));
  EXPECT_THAT(frames(),
              ElementsAreArray({"1C 00", "05 00 00 80 35 04", "1C 00", "05 00 00 80 35 04"}));
}

class Ts2000Modes : public testing::RadioFixture {
 protected:
  void SetUp() override {
    auto radio =
        run(Ts2000::open(ioc_.get_executor(), {RadioKind::ts2000, sim_.link_path(), 9600, 0}));
    ASSERT_TRUE(radio) << radio.error();
    radio_ = *radio;
    commands(2);
  }

  Strings commands(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sim_.received_commands().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    auto out = sim_.received_commands();
    sim_.clear_received_commands();
    return out;
  }

  sim::Ts2000Simulator sim_{{}};
  std::shared_ptr<Ts2000> radio_;
};

TEST_F(Ts2000Modes, ApplySimplexOrSplit) {
  ASSERT_TRUE(run(apply_operating_mode(*radio_, {145'800'000, {}, 145'800'000, Mode::fm, 88.5})));
  EXPECT_TRUE(radio_->simplex());
  EXPECT_THAT(commands(6), ElementsAreArray({"FA00145800000", "FR0", "MD4", "FR0", "TN08", "TO1"}));

  ASSERT_TRUE(
      run(apply_operating_mode(*radio_, {435'800'000, Mode::usb, 145'900'000, Mode::lsb, {}})));
  EXPECT_FALSE(radio_->simplex());
  EXPECT_THAT(commands(8), ElementsAreArray({"FA00435800000", "FR0", "MD2", "FB00145900000", "FR1",
                                             "MD1", "FR1", "TO0"}));

  // Only a downlink: split, the tone on VFO B switched off.
  ASSERT_TRUE(run(apply_operating_mode(*radio_, {435'800'000, {}, {}, Mode::fm, {}})));
  EXPECT_FALSE(radio_->simplex());
  EXPECT_THAT(commands(5), ElementsAreArray({"FA00435800000", "FR1", "MD4", "FR1", "TO0"}));
}

TEST_F(Ts2000Modes, DopplerFollowsTheFlagAndTheTransmitter) {
  struct Case {
    bool simplex;
    bool keyed;
    Strings commands;
  };
  const Case cases[] = {
      {false, false, {"IF", "FA00435801234", "FB00145898766"}},
      {false, true, {"IF", "FA00435801234"}},
      {true, false, {"IF", "FA00435801234"}},
      {true, true, {"IF"}},
  };
  for (const auto& c : cases) {
    radio_->set_simplex(c.simplex);
    sim_.set_ptt(c.keyed);
    ASSERT_TRUE(run(update_doppler(*radio_, 435'801'234, 145'898'766)));
    EXPECT_THAT(commands(c.commands.size()), ElementsAreArray(c.commands));
  }
}

TEST_F(Ts2000Modes, AnUnreadableTransmitterCountsAsKeyed) {
  sim_.set_fault(sim::Fault::silent);
  ASSERT_TRUE(run(update_doppler(*radio_, 435'801'234, 145'898'766)));
  EXPECT_THAT(commands(2), ElementsAreArray({"IF", "FA00435801234"}));
}

}  // namespace
}  // namespace tarnwick
