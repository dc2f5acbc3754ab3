#include "common/log.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(LogQuote, ShortTextIsWholeLongTextIsCutOnACharacterWithItsLength) {
  EXPECT_EQ(log_quote("GET /index.html"), "GET /index.html");
  EXPECT_EQ(log_quote(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(log_quote(std::string(301, 'a')), std::string(300, 'a') + "\u2026 (301 bytes)");
  // "é" is two bytes: a cut inside it moves back before it.
  const std::string accents = std::string(9, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(log_quote(accents, 10), std::string(9, 'a') + "\u2026 (13 bytes)");
  EXPECT_EQ(log_quote(accents, 11), std::string(9, 'a') + "\u00e9\u2026 (13 bytes)");
}

}  // namespace
}  // namespace tarnwick
