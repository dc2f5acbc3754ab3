/*
 * Checks the text codec for the TS-2000 CAT protocol without a radio. It covers encoding and
 * parsing frequencies, mode digits and CTCSS tone numbers, and reading the TX/RX flag out of an IF
 * status reply. It also covers splitting the incoming byte stream at semicolons, replacing invalid
 * UTF-8, and building the activity-log lines for an exchange. take_lines works on a caller-owned
 * pending buffer, so it can be called again as more bytes arrive.
 */
#include "radio/cat_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::cat {
namespace {

using ::testing::ElementsAre;

// Frequencies are zero-padded to eleven digits and never truncated: a twelve-digit value is
// written out in full.
TEST(CatFrequency, ElevenDigitsAtLeast) {
  EXPECT_EQ(frequency_param(145'900'000), "00145900000");
  EXPECT_EQ(frequency_param(0), "00000000000");
  EXPECT_EQ(frequency_param(123'456'789'012), "123456789012");
}

TEST(CatFrequency, ParsesRepliesAndNamesTheFault) {
  EXPECT_EQ(parse_frequency("00435800000").value(), 435'800'000u);
  EXPECT_EQ(parse_frequency("+00435800000").value(), 435'800'000u);
  // The full unsigned 64-bit range is accepted, and so is one leading plus sign.
  EXPECT_EQ(parse_frequency("18446744073709551615").value(), 18'446'744'073'709'551'615u);
  struct Case {
    const char* text;
    const char* error;
  };
  // Only the first problem is reported. "184467440737095516160x" overflows before the scan reaches
  // the 'x', so it reports the value as too large. "1x..." hits the 'x' first, so it reports an
  // invalid digit. A minus sign counts as an invalid digit.
  const Case cases[] = {
      {"", "bad frequency reply : cannot parse integer from empty string"},
      {"+", "bad frequency reply +: invalid digit found in string"},
      {"-1", "bad frequency reply -1: invalid digit found in string"},
      {"00145 90000", "bad frequency reply 00145 90000: invalid digit found in string"},
      {"18446744073709551616",
       "bad frequency reply 18446744073709551616: number too large to fit in target type"},
      {"184467440737095516160x",
       "bad frequency reply 184467440737095516160x: number too large to fit in target type"},
      {"1x8446744073709551616",
       "bad frequency reply 1x8446744073709551616: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_frequency(c.text).error(), c.error);
  }
}

// parse_mode looks only at the first character, so "7xyz" is read as cw_r. The error for an
// unknown code shows that character's byte value in hex.
TEST(CatMode, DigitsFollowTheTableAndEightHasNoMode) {
  EXPECT_EQ(mode_digit(Mode::lsb), '1');
  EXPECT_EQ(mode_digit(Mode::am), '5');
  EXPECT_EQ(mode_digit(Mode::rtty_r), '9');
  EXPECT_EQ(parse_mode("4").value(), Mode::fm);
  EXPECT_EQ(parse_mode("7xyz").value(), Mode::cw_r);
  EXPECT_EQ(parse_mode("8").error(), "unrecognized mode code 0x38");
  EXPECT_EQ(parse_mode("").error(), "empty mode reply");
}

// A frequency matches a standard tone if it is within 0.05 Hz. 88.46 and 88.52 both give tone 8,
// which is 88.5 Hz. 88.56 is 0.06 Hz away and matches nothing. The parameter form is the tone
// number zero-padded to two digits.
TEST(CatTone, StandardTonesMatchWithinFiveHundredthsOfAHertz) {
  EXPECT_EQ(tone_number(67.0), 1);
  EXPECT_EQ(tone_number(88.5), 8);
  EXPECT_EQ(tone_number(88.52), 8);
  EXPECT_EQ(tone_number(88.46), 8);
  EXPECT_EQ(tone_number(250.3), 38);
  EXPECT_EQ(tone_number(88.0), std::nullopt);
  EXPECT_EQ(tone_number(88.56), std::nullopt);
  EXPECT_EQ(tone_number_param(8), "08");
  EXPECT_EQ(tone_number_param(38), "38");
  EXPECT_EQ(not_standard_tone_message(88.0),
            "88.0 Hz is not one of the TS-2000's 38 standard CTCSS tones");
}

TEST(CatStatus, TransmitFlagSitsAtByteTwentySix) {
  // Frequency, step, RIT offset, RIT, XIT, bank, channel, then the TX/RX flag.
  const std::string receiving = "00145900000     +00000000000040000000";
  std::string transmitting = receiving;
  transmitting[26] = '1';
  EXPECT_EQ(parse_transmitting(receiving).value(), false);
  EXPECT_EQ(parse_transmitting(transmitting).value(), true);
  EXPECT_EQ(parse_transmitting(receiving.substr(0, 27)).value(), false);
  EXPECT_EQ(parse_transmitting(receiving.substr(0, 26)).error(),
            "IF reply too short: " + receiving.substr(0, 26));
  std::string odd = receiving;
  odd[26] = 'x';
  // A flag that is neither '0' nor '1' fails, and the error shows its byte in hex along with the
  // whole reply.
  EXPECT_EQ(parse_transmitting(odd).error(),
            "unrecognized TX/RX flag 0x78 (byte 26) in IF reply " + odd);
}

// Each ';' ends a line. Spaces are kept and ";;" yields an empty line. The unterminated tail, here
// "MD", stays in pending until a later call completes it.
TEST(CatLines, SplitOnSemicolonWithoutTrimming) {
  std::string pending = "FA00145900000; ID019;;MD";
  EXPECT_THAT(take_lines(pending), ElementsAre("FA00145900000", " ID019", ""));
  EXPECT_EQ(pending, "MD");
  pending += "4;";
  EXPECT_THAT(take_lines(pending), ElementsAre("MD4"));
  EXPECT_EQ(pending, "");
}

TEST(CatLines, InvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // Every byte that cannot start or continue a valid sequence becomes one U+FFFD. A sequence cut
  // short by a byte that does not fit it becomes a single replacement.
  const Case cases[] = {
      {"ID\xFF", "ID" + r},
      {"\xC3\xA9t\xC3", "\xC3\xA9t" + r},          // valid é kept, truncated one replaced
      {"\xE2\x82x", r + "x"},                      // one replacement for a cut sequence
      {"\xC0\xAF", r + r},                         // overlong: each byte on its own
      {"\xED\xA0\x80", r + r + r},                 // surrogate
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // four-byte sequence kept
      {"\xF4\x90\x80\x80", r + r + r + r},         // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text_lossy(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// reply_to strips the command's own prefix from a reply and gives nullopt when the reply belongs
// to another command. A reply made of the prefix alone gives an empty string.
TEST(CatExchangeText, RepliesAndActivityLines) {
  EXPECT_EQ(reply_to("FA00435800000", "FA"), "00435800000");
  EXPECT_EQ(reply_to("FA", "FA"), "");
  EXPECT_EQ(reply_to("FB00435800000", "FA"), std::nullopt);
  EXPECT_EQ(set_line("FA00145900000"), "FA00145900000 -> (set, no reply expected)");
  EXPECT_EQ(query_line("ID", "019"), "ID -> 019");
  EXPECT_EQ(error_line("MD", timeout_message("MD")),
            "MD -> ERROR: timed out waiting for a response to 'MD'");
}

}  // namespace
}  // namespace tarnwick::cat
