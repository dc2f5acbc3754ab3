/*
 * Tests the text codec for the Brantle protocol without any device. Command builders are checked
 * against exact wire strings, including how degree values are scaled and rounded. The replies are
 * checked the other way: each parser either returns a typed value or an error that quotes the
 * offending line. LineAssembler is fed raw notification payloads in chunks, and the tests check
 * where complete lines come out.
 */
#include "positioner/brantle_codec.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::brantle {
namespace {

using ::testing::ElementsAre;

// Each case pairs a builder's output with its expected wire text. Goto and home scale degrees by
// 10, so 123.45 becomes 1234.5 and rounds to 1235. Jogs are sent as a positive count with F or B
// for direction: -2.25 times 444.4... gives 1000, and 1 times 88.88... gives 89.
TEST(BrantleCodec, CommandTextsRoundHalfAwayFromZeroAndScaleJogsByTheAxisEncoder) {
  struct Case {
    std::string command;
    const char* wire;
  };
  // The velocity case -0.25 gives -2.5, which rounds away from zero to -3. In the last track point
  // case, -1 goes out as 4294967295, and 0 and 900 are printed unchanged.
  const Case cases[] = {
      {goto_command(Axis::az, 123.45), "AZG1235"},  // 1234.5 rounds up
      {goto_command(Axis::el, -0.05), "ELG-1"},     // and -0.5 down
      {goto_command(Axis::az, 0.04), "AZG0"},
      {home_command(Axis::el, 90), "ELHOME900"},
      {jog_command(Axis::el, -2.25), "ELB1000"},  // 444.4... counts per degree
      {jog_command(Axis::az, 0), "AZF0"},
      {jog_command(Axis::az, 1), "AZF89"},  // 88.88... rounds to 89
      {jog_command(Axis::az, -4.5), "AZB400"},
      {jog_velocity_command(Axis::az, 1.5), "AZVJ15"},
      {jog_velocity_command(Axis::el, -0.25), "ELVJ-3"},
      {enable_command(Axis::az), "AZEN"},
      {disable_command(Axis::el), "ELDIS"},
      {stop_command(Axis::el), "ELS"},
      {position_query(Axis::az), "AZD"},
      {encoder_query(Axis::el), "ELC"},
      {homed_query(Axis::az), "AZH"},
      {track_point_command(1234, -56, 5000), "TSPT1234,-56,5000"},
      {track_point_command(0, 900, -1), "TSPT0,900,4294967295"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command, c.wire);
  }
  // frame only appends the ';' terminator that the device expects at the end of every command.
  EXPECT_EQ(frame("AZG1235"), "AZG1235;");
}

// Values out of range clamp to the int64 limits, infinity maps to max, and NaN becomes 0, so a bad
// double never leaves an undefined cast.
TEST(BrantleCodec, RoundingSaturatesAtTheSixtyFourBitRange) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(round_saturating(2.5), 3);
  EXPECT_EQ(round_saturating(-2.5), -3);
  EXPECT_EQ(round_saturating(1e300), max);
  EXPECT_EQ(round_saturating(-1e300), min);
  EXPECT_EQ(round_saturating(std::numeric_limits<double>::infinity()), max);
  EXPECT_EQ(round_saturating(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(goto_command(Axis::az, 1e30), "AZG9223372036854775807");
  // A negative jog saturates on its magnitude, so -1e30 gives B with the int64 maximum rather than
  // the minimum.
  EXPECT_EQ(jog_command(Axis::el, -1e30), "ELB9223372036854775807");
}

// reply_value returns everything after the first ':' and drops the trailing ';', as "AZD:123.4;;"
// shows. A line with no ':' has no value at all.
TEST(BrantleCodec, ValueRepliesAndTheirErrors) {
  EXPECT_EQ(reply_value("AZD:123.4;;"), "123.4");
  EXPECT_EQ(reply_value("VER:a:b"), "a:b");
  EXPECT_EQ(reply_value("ACK"), std::nullopt);

  EXPECT_EQ(parse_degrees("AZD:123.4;").value(), 123.4);
  EXPECT_EQ(parse_degrees("ELD:-0.5").value(), -0.5);
  EXPECT_EQ(parse_degrees("AZD123.4").error(), "unexpected response to position query: AZD123.4");
  EXPECT_EQ(parse_degrees("AZD:north").error(), "unexpected response to position query: AZD:north");

  // Encoder counts accept a leading '+' and values beyond 32 bits, but reject fractions.
  EXPECT_EQ(parse_encoder_count("AZC:+42").value(), 42);
  EXPECT_EQ(parse_encoder_count("ELC:-9000000000;").value(), -9000000000);
  EXPECT_EQ(parse_encoder_count("AZC:1.5").error(),
            "unexpected response to encoder query: AZC:1.5");
  EXPECT_EQ(parse_encoder_count("AZC").error(), "unexpected response to encoder query: AZC");

  // Any value other than "1", after leading space, reads as not homed, so "yes" is false and not
  // an error. Only a missing value is an error.
  EXPECT_EQ(parse_homed("AZH: 1").value(), true);
  EXPECT_EQ(parse_homed("AZH:0").value(), false);
  EXPECT_EQ(parse_homed("AZH:yes").value(), false);
  EXPECT_EQ(parse_homed("AZH").error(), "unexpected response to homed query: AZH");

  EXPECT_EQ(parse_version("VER:2.1.0;").value(), "2.1.0");
  EXPECT_EQ(parse_version("ERR").error(), "unexpected response to VER: ERR");
}

// A status line must start with "TSSTAT:" and have exactly four comma-separated fields, the last
// three integers. A wrong prefix and a bad body produce different messages.
TEST(BrantleCodec, TrackStatusNeedsThePrefixAndExactlyFourFields) {
  auto stowing = parse_track_status("TSSTAT:STOWING,12,5000,4200;");
  ASSERT_TRUE(stowing) << stowing.error();
  EXPECT_EQ(*stowing, (TrackStatus{"STOWING", 12, 5000, 4200}));
  // ms_to_next here is 5000 - 4200 = 800.
  EXPECT_EQ(stowing->ms_to_next(), 800);
  EXPECT_EQ(parse_track_status("TSSTAT:PLAYING,+3,-10,+20").value(),
            (TrackStatus{"PLAYING", 3, -10, 20}));

  EXPECT_EQ(parse_track_status("TSSTAT:DONE,0,0").error(), "bad TSSTAT response: TSSTAT:DONE,0,0");
  EXPECT_EQ(parse_track_status("TSSTAT:DONE,0,0,0,0").error(),
            "bad TSSTAT response: TSSTAT:DONE,0,0,0,0");
  EXPECT_EQ(parse_track_status("TSSTAT:DONE,x,0,0").error(),
            "bad TSSTAT response: TSSTAT:DONE,x,0,0");
  EXPECT_EQ(parse_track_status("DONE,0,0,0").error(), "unexpected TSSTAT response: DONE,0,0,0");
  EXPECT_EQ(parse_track_status("TSSTAT").error(), "unexpected TSSTAT response: TSSTAT");

  EXPECT_TRUE(is_status_reply("TSSTAT:IDLE,0,0,0"));
  EXPECT_FALSE(is_status_reply("ACK"));
  // ACK, NAK and ERR lines all count as replies to a point upload, and a TSSTAT line does not, so
  // the two request types can tell their own replies from stray ones.
  for (const char* line : {"ACK", "NAK:FULL", "ERR:SYNTAX"}) {
    EXPECT_TRUE(is_point_reply(line)) << line;
  }
  EXPECT_FALSE(is_point_reply("TSSTAT:IDLE,0,0,0"));
}

// The assembler keeps a partial line across calls to feed, so "  AZD:12" yields nothing until
// "3.4;" and a newline arrive.
TEST(BrantleCodec, PayloadsBecomeTrimmedLinesAcrossAndWithinNotifications) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  assembler.feed("A\nB\n", lines);
  EXPECT_THAT(lines, ElementsAre("A", "B"));
  lines.clear();
  assembler.feed("  AZD:12", lines);
  EXPECT_TRUE(lines.empty());
  // Surrounding spaces and the '\r' are trimmed, and the lines left blank after trimming are
  // dropped.
  assembler.feed("3.4; \r\n\n \n", lines);
  EXPECT_THAT(lines, ElementsAre("AZD:123.4;"));
  lines.clear();
  // Raw bytes in a payload are not passed through untouched; the assembler rewrites some of them
  // before the line is emitted.
  assembler.feed("x\xff\xc3\xa9y\xe2\x82\n", lines);
  EXPECT_THAT(lines, ElementsAre("x\xEF\xBF\xBD\xC3\xA9y\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace tarnwick::brantle
