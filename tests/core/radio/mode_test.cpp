/*
 * Checks that each of the eight modes parses from its wire text, prints back to the same text and
 * maps to its log name.
 */
#include "radio/mode.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Mode, WireTextsAndLogNamesRoundTrip) {
  const char* wire[] = {"LSB", "USB", "AM", "CW", "RTTY", "FM", "CW-R", "RTTY-R"};
  const char* logs[] = {"Lsb", "Usb", "Am", "Cw", "Rtty", "Fm", "CwR", "RttyR"};
  for (std::size_t i = 0; i < std::size(wire); ++i) {
    const auto mode = mode_from_text(wire[i]);
    ASSERT_TRUE(mode) << wire[i];
    EXPECT_EQ(to_text(*mode), wire[i]);
    EXPECT_EQ(log_name(*mode), logs[i]);
  }
  // Parsing is exact: a lowercase spelling or one without the hyphen is rejected.
  EXPECT_EQ(mode_from_text("cw-r"), std::nullopt);
  EXPECT_EQ(mode_from_text("CWR"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
