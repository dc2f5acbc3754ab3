/*
 * Checks the CI-V binary codec for Icom radios without a radio. It covers building command frames,
 * the BCD encodings used for frequency, tone and duplex offset, and splitting a byte stream into
 * frames. It shows how a received frame is classified against the radio address and the command
 * that was sent. It also covers the activity-line text and the band logic, which picks where to
 * park the Sub receiver and adds a cross-band hint to errors. take_frames keeps a caller-owned
 * pending buffer between calls, and classify_reply takes the expected radio address and command
 * for each frame.
 */
#include "radio/civ_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::civ {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A frame is FE FE, the radio address, 0xE0, the command, an optional sub-command, the data, and
// FD. With std::nullopt the sub-command byte is left out entirely.
TEST(CivFrame, CommandFrameCarriesAddressesSubCommandAndData) {
  const Bytes data = {0x01};
  EXPECT_THAT(build_command(0xA2, 0x16, 0x5A, data),
              ElementsAre(0xFE, 0xFE, 0xA2, 0xE0, 0x16, 0x5A, 0x01, 0xFD));
  EXPECT_THAT(build_command(0x7C, 0x03, std::nullopt, {}),
              ElementsAre(0xFE, 0xFE, 0x7C, 0xE0, 0x03, 0xFD));
}

// Five bytes, with two decimal digits per byte and the lowest pair first. 145,900,000 has the
// digits 0145900000, which gives 00 00 90 45 01.
TEST(CivFrequency, EncodesLeastSignificantPairFirst) {
  EXPECT_THAT(encode_frequency(145'900'000), ElementsAre(0x00, 0x00, 0x90, 0x45, 0x01));
  EXPECT_THAT(encode_frequency(1'296'123'456), ElementsAre(0x56, 0x34, 0x12, 0x96, 0x12));
  // Only the ten least significant digits fit.
  EXPECT_THAT(encode_frequency(12'345'678'901), ElementsAre(0x01, 0x89, 0x67, 0x45, 0x23));
}

TEST(CivFrequency, RoundTripsAndReadsNibblesUnchecked) {
  for (std::uint64_t hz : {0ULL, 7ULL, 145'900'000ULL, 435'800'010ULL, 9'999'999'999ULL}) {
    EXPECT_EQ(decode_frequency(encode_frequency(hz)), hz);
  }
  // Nibbles are not checked to be decimal digits. A low nibble of 0x0A in the lowest byte adds 10
  // times 1.
  const Bytes odd = {0x0A, 0, 0, 0, 0};  // a nibble of 10 counts as ten
  EXPECT_EQ(decode_frequency(odd), 10u);
}

TEST(CivFrequency, ReplyOfWrongLengthNamesTheCount) {
  const Bytes four = {0, 0, 0x90, 0x45};
  // Anything other than exactly five data bytes is refused, and the message gives the count
  // received.
  EXPECT_EQ(parse_frequency_reply(four).error(), "expected 5 bytes of BCD frequency data, got 4");
  EXPECT_EQ(parse_frequency_reply({}).error(), "expected 5 bytes of BCD frequency data, got 0");
  const Bytes five = {0x00, 0x00, 0x80, 0x35, 0x04};
  EXPECT_EQ(parse_frequency_reply(five).value(), 435'800'000u);
}

TEST(CivMode, CodesFollowTheTableAndUnknownCodesFail) {
  EXPECT_EQ(mode_code(Mode::fm), 0x05);
  EXPECT_EQ(mode_code(Mode::cw_r), 0x07);
  EXPECT_EQ(mode_code(Mode::rtty_r), 0x08);
  // Only the first data byte is read. A second byte, such as a filter setting, is ignored.
  const Bytes with_filter = {0x07, 0x02};
  EXPECT_EQ(parse_mode_reply(with_filter).value(), Mode::cw_r);
  const Bytes six = {0x06};
  EXPECT_EQ(parse_mode_reply(six).error(), "unrecognized mode code 0x06");
  EXPECT_EQ(parse_mode_reply({}).error(), "empty mode reply");
}

TEST(CivPtt, OnlyZeroAndOneAreStates) {
  const Bytes rx = {0x00}, tx = {0x01}, other = {0x02};
  EXPECT_EQ(parse_ptt_reply(rx).value(), false);
  EXPECT_EQ(parse_ptt_reply(tx).value(), true);
  EXPECT_EQ(parse_ptt_reply(other).error(), "unrecognized PTT status reply");
  EXPECT_EQ(parse_ptt_reply({}).error(), "unrecognized PTT status reply");
}

TEST(CivTone, TenthsOfAHertzInBcd) {
  EXPECT_THAT(encode_tone(88.5), ElementsAre(0x00, 0x08, 0x85));
  EXPECT_THAT(encode_tone(250.3), ElementsAre(0x00, 0x25, 0x03));
  EXPECT_THAT(encode_tone(67.04), ElementsAre(0x00, 0x06, 0x70));
  EXPECT_THAT(encode_tone(67.05), ElementsAre(0x00, 0x06, 0x71));  // half away from zero
  EXPECT_THAT(encode_tone(-5.0), ElementsAre(0x00, 0x00, 0x00));
  EXPECT_THAT(encode_tone(std::nan("")), ElementsAre(0x00, 0x00, 0x00));
  const auto bytes = encode_tone(88.5);
  EXPECT_DOUBLE_EQ(decode_tone(bytes), 88.5);
}

// The offset is sent without its sign, in units of 100 Hz, as three BCD bytes lowest pair first,
// between fixed leading and trailing bytes. 600,000 Hz is 6000 units, giving 00 60 00. The sign is
// carried by duplex_direction instead, and zero counts as plus.
TEST(CivDuplexOffset, KilohertzToMegahertzDigits) {
  EXPECT_THAT(encode_duplex_offset(600'000), ElementsAre(0x00, 0x44, 0x00, 0x60, 0x00, 0x00));
  EXPECT_THAT(encode_duplex_offset(5'000'000), ElementsAre(0x00, 0x44, 0x00, 0x00, 0x05, 0x00));
  EXPECT_THAT(encode_duplex_offset(-600'000), ElementsAre(0x00, 0x44, 0x00, 0x60, 0x00, 0x00));
  // Hundreds of hertz and tens of megahertz are not sent.
  EXPECT_THAT(encode_duplex_offset(12'345'678), ElementsAre(0x00, 0x44, 0x50, 0x34, 0x02, 0x00));
  EXPECT_EQ(decode_duplex_offset(encode_duplex_offset(-7'600'000)), 7'600'000u);
  EXPECT_EQ(duplex_direction(2'000'000), duplex_plus);
  EXPECT_EQ(duplex_direction(0), duplex_plus);
  EXPECT_EQ(duplex_direction(-600'000), duplex_minus);
}

TEST(CivSplit, FramesEndAtTerminatorAndTheRestWaits) {
  // Splitting cuts after each FD and does no other check. A lone FD becomes a frame of its own,
  // and the unterminated FE FE E0 is left in pending to be joined with later bytes.
  Bytes pending = {0xFE, 0xFE, 0xE0, 0xA2, 0xFB, 0xFD, 0xFD, 0xFE, 0xFE, 0xE0};
  const auto frames = take_frames(pending);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_THAT(frames[0], ElementsAre(0xFE, 0xFE, 0xE0, 0xA2, 0xFB, 0xFD));
  EXPECT_THAT(frames[1], ElementsAre(0xFD));  // nothing is checked while splitting
  EXPECT_THAT(pending, ElementsAre(0xFE, 0xFE, 0xE0));
  pending.insert(pending.end(), {0xA2, 0xFA, 0xFD});
  EXPECT_THAT(take_frames(pending), ElementsAre(ElementsAre(0xFE, 0xFE, 0xE0, 0xA2, 0xFA, 0xFD)));
  EXPECT_TRUE(pending.empty());
}

TEST(CivReply, ClassifiesEveryKindOfFrame) {
  struct Case {
    Bytes frame;
    std::uint8_t command;
    bool has_sub;
    ReplyKind kind;
    Bytes data;
  };
  // A reply carries the addresses the other way round from a command, with 0xE0 first and then the
  // radio. A matching command byte gives data, after skipping one sub-command byte when has_sub is
  // set. If that sub byte is missing, the frame is unrelated. FB means ok and FA means ng. A frame
  // with the command's own address order is an echo. Any other address pair is foreign. A frame
  // that does not start with FE FE is malformed.
  const Case cases[] = {
      {{0xFE, 0xFE, 0xE0, 0xA2, 0x03, 0x00, 0x00, 0x90, 0x45, 0x01, 0xFD},
       0x03,
       false,
       ReplyKind::data,
       {0x00, 0x00, 0x90, 0x45, 0x01}},
      {{0xFE, 0xFE, 0xE0, 0xA2, 0x19, 0x00, 0xA2, 0xFD}, 0x19, true, ReplyKind::data, {0xA2}},
      // The sub-command byte of a reply is not compared.
      {{0xFE, 0xFE, 0xE0, 0xA2, 0x1C, 0x01, 0x01, 0xFD}, 0x1C, true, ReplyKind::data, {0x01}},
      {{0xFE, 0xFE, 0xE0, 0xA2, 0x19, 0x00, 0xFD}, 0x19, true, ReplyKind::data, {}},
      {{0xFE, 0xFE, 0xE0, 0xA2, 0x19, 0xFD}, 0x19, true, ReplyKind::unrelated, {}},
      {{0xFE, 0xFE, 0xE0, 0xA2, 0x04, 0x05, 0x01, 0xFD}, 0x03, false, ReplyKind::unrelated, {}},
      {{0xFE, 0xFE, 0xE0, 0xA2, 0xFB, 0xFD}, 0x05, false, ReplyKind::ok, {}},
      {{0xFE, 0xFE, 0xE0, 0xA2, 0xFA, 0xFD}, 0x05, false, ReplyKind::ng, {}},
      {{0xFE, 0xFE, 0xA2, 0xE0, 0x05, 0x00, 0x00, 0x90, 0x45, 0x01, 0xFD},
       0x05,
       false,
       ReplyKind::echo,
       {}},
      {{0xFE, 0xFE, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x90, 0x45, 0x01, 0xFD},
       0x03,
       false,
       ReplyKind::foreign,
       {}},
      {{0xFE, 0xFE, 0xE0, 0x7C, 0xFB, 0xFD}, 0x05, false, ReplyKind::foreign, {}},
      {{0xFE, 0xE0, 0xA2, 0xFB, 0xFD}, 0x05, false, ReplyKind::malformed, {}},
      {{0x00, 0xFE, 0xE0, 0xA2, 0xFB, 0xFD}, 0x05, false, ReplyKind::malformed, {}},
  };
  for (const auto& c : cases) {
    const Reply reply = classify_reply(c.frame, 0xA2, c.command, c.has_sub);
    EXPECT_EQ(reply.kind, c.kind) << testing::PrintToString(c.frame);
    EXPECT_THAT(reply.data, ElementsAreArray(c.data)) << testing::PrintToString(c.frame);
  }
}

// The command and sub-command are written in hex, with the sub as Some(..) or None. Then come the
// sent data and either the returned bytes or "ERROR:" and the message.
TEST(CivActivityLine, ShowsCommandSubDataAndOutcome) {
  const auto bcd = encode_frequency(145'900'000);
  EXPECT_EQ(activity_line(0x05, std::nullopt, bcd, Bytes{}), "05 None [00, 00, 90, 45, 01] -> []");
  const Bytes on = {0x01};
  EXPECT_EQ(activity_line(0x16, 0x5A, on, fail(rejected_message(0x16))),
            "16 Some(5A) [01] -> ERROR: radio rejected command 0x16");
  EXPECT_EQ(activity_line(0x19, 0x00, {}, Bytes{0xA2}), "19 Some(00) [] -> [A2]");
}

TEST(CivBands, BoundariesParkingAndHint) {
  // The band boundaries are 300 MHz and 800 MHz: the lower bound is inclusive and the upper bound
  // exclusive.
  EXPECT_EQ(band_of(299'999'999), Band::vhf);
  EXPECT_EQ(band_of(300'000'000), Band::uhf);
  EXPECT_EQ(band_of(799'999'999), Band::uhf);
  EXPECT_EQ(band_of(800'000'000), Band::l_band);

  // In every case here, the parking band differs from both arguments. When both are the same band,
  // vhf moves to uhf and the others move to vhf.
  EXPECT_EQ(park_band(Band::uhf, Band::vhf), Band::l_band);
  EXPECT_EQ(park_band(Band::vhf, Band::uhf), Band::l_band);
  EXPECT_EQ(park_band(Band::uhf, Band::l_band), Band::vhf);
  EXPECT_EQ(park_band(Band::vhf, Band::l_band), Band::uhf);
  EXPECT_EQ(park_band(Band::vhf, Band::vhf), Band::uhf);
  EXPECT_EQ(park_band(Band::l_band, Band::l_band), Band::vhf);

  EXPECT_EQ(collision_line(Band::uhf, Band::l_band),
            "set_frequency: Main/Sub collision on UHF (430 MHz) -- parked Sub at 1.2 GHz "
            "(1296.0000 MHz), retrying");
  EXPECT_EQ(cross_band_hint(Result<std::uint64_t>(145'900'000), 435'800'000),
            " -- looks like a cross-band limitation: radio is on VHF (144 MHz) (145.9000 MHz), "
            "target is UHF (430 MHz) (435.8000 MHz) -- band-change on the radio's front panel "
            "first, then retry");
  // No hint is given when the radio is already in the target band, or when its current frequency
  // could not be read.
  EXPECT_EQ(cross_band_hint(Result<std::uint64_t>(435'000'000), 435'800'000), "");
  EXPECT_EQ(cross_band_hint(fail(timeout_message), 435'800'000), "");
}

}  // namespace
}  // namespace tarnwick::civ
