/*
 * Checks the GS-232B text codec with fixed inputs and expected outputs, and uses no device or
 * simulator. The angle tests cover how a go-to command reduces, clamps and rounds azimuth and
 * elevation, and which non-numeric angles it refuses. The parser tests show that a position reply
 * is read as its first two signed integers, whatever text surrounds them. They also show how a
 * reply that cannot be parsed is escaped inside the error message. The last test feeds a line
 * splitter in pieces across calls, so it checks the state the splitter keeps between feeds.
 */
#include "positioner/gs232b_codec.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::gs232b {
namespace {

using ::testing::ElementsAre;

TEST(Gs232bCodec, GotoCommandReducesClampsAndRoundsHalfAwayFromZero) {
  struct Case {
    double az;
    double el;
    const char* wire;
  };
  const Case cases[] = {
      {359.6, 45.2, "W360 045"},  // reduced first, rounded after: 360 stays
      {-10, -5, "W350 000"},     {12, 181, "W012 180"},   {0.5, 0.5, "W001 001"},
      {2.5, 179.5, "W003 180"},  {720.4, 90, "W000 090"}, {-0.4, 45, "W360 045"},
      {1e9, 45, "W280 045"},
  };
  for (const auto& c : cases) {
    auto command = goto_command(c.az, c.el);
    ASSERT_TRUE(command) << c.az << " " << c.el;
    EXPECT_EQ(*command, c.wire) << c.az << " " << c.el;
  }
  // frame only appends the CR LF line ending; the command text is left unchanged.
  EXPECT_EQ(frame("W012 180"), "W012 180\r\n");
}

// NaN on either axis and an infinite azimuth make goto_command fail. An infinite elevation is
// clamped like any other large value, so it gives 180.
TEST(Gs232bCodec, GotoCommandRefusesAnglesThatAreNotNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(goto_command(nan, 10));
  EXPECT_FALSE(goto_command(10, nan));
  EXPECT_FALSE(goto_command(inf, 10));
  EXPECT_EQ(*goto_command(10, inf), "W010 180");
}

// Each reply yields its first two signed integers, and the AZ=/EL= labels are not required. A dot
// ends a number, so "AZ=12.5" reads as 12 and 5. A sign starts a new number, so "AZ=1-2" reads as
// 1 and -2. Any third number is ignored, and leading bytes that are not digits are skipped.
TEST(Gs232bCodec, ParsesBothPositionReplyForms) {
  struct Case {
    const char* reply;
    double az;
    double el;
  };
  const Case cases[] = {
      {"AZ=123 EL=045", 123, 45},   {"+0123+0045", 123, 45}, {"AZ=123  EL=045", 123, 45},
      {"-005+0010", -5, 10},        {"AZ=12.5", 12, 5},      {"1 2 3", 1, 2},
      {"\xc2\x80+0001+0002", 1, 2}, {"AZ=1-2", 1, -2},
  };
  for (const auto& c : cases) {
    auto p = parse_position_reply(c.reply);
    ASSERT_TRUE(p) << c.reply << ": " << p.error();
    EXPECT_EQ(p->az_deg, c.az) << c.reply;
    EXPECT_EQ(p->el_deg, c.el) << c.reply;
  }
}

TEST(Gs232bCodec, UnparsableReplyIsQuotedInTheMessage) {
  struct Case {
    std::string reply;
    const char* message;
  };
  const Case cases[] = {
      {"AZ=123", R"(could not parse AZ/EL out of C2 reply: "AZ=123")"},
      {"", R"(could not parse AZ/EL out of C2 reply: "")"},
      {"+ 12", R"(could not parse AZ/EL out of C2 reply: "+ 12")"},  // a lone sign is no number
      {"say \"1\"\\\t", R"(could not parse AZ/EL out of C2 reply: "say \"1\"\\\t")"},
      {"?\x01\xc2\x85", R"(could not parse AZ/EL out of C2 reply: "?\u{1}\u{85}")"},
  };
  for (const auto& c : cases) {
    auto p = parse_position_reply(c.reply);
    ASSERT_FALSE(p) << c.reply;
    EXPECT_EQ(p.error(), c.message);
  }
}

// The splitter keeps an unfinished line between feed calls, so "AZ=1" produces nothing until its
// "\r\n" arrives. CR and LF each end a line, so "\r\n\n" adds no empty lines. The line "y..." is
// only emitted when the lone "\r" arrives in a later feed. The expected last line differs from the
// bytes that were fed, which shows that the splitter re-encodes high bytes.
TEST(Gs232bCodec, SplitsLinesAtCrAndLfDroppingEmptyOnes) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.feed("AZ=1", lines);
  EXPECT_TRUE(lines.empty());
  splitter.feed("23 EL=045\r\n", lines);
  splitter.feed("\r\n\n+0001+0002\n", lines);
  splitter.feed("x\ry\xff\x80", lines);
  splitter.feed("\r", lines);
  EXPECT_THAT(lines, ElementsAre("AZ=123 EL=045", "+0001+0002", "x", "y\xc3\xbf\xc2\x80"));
}

}  // namespace
}  // namespace tarnwick::gs232b
