/*
 * Tests ASCII text helpers: trimming a given character set from either end, ASCII-only case
 * folding and comparison, and splitting on one separator. Each helper takes string_view input and
 * is checked against edge inputs such as empty text and bytes above 0x7F.
 */
#include "common/text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Text, TrimmingTakesOnlyTheGivenCharactersAtTheEnds) {
  struct Case {
    std::string_view in;
    std::string_view chars;
    std::string_view left, right, both;
  };
  // The fourth case keeps \f and \v because its set holds only space, tab, newline and return, so
  // nothing at the ends matches.
  const Case cases[] = {
      {" \t\n\v\f\rA b\r\n ", ascii_space, "A b\r\n ", " \t\n\v\f\rA b", "A b"},
      {"", ascii_space, "", "", ""},
      {" \t \r\n", ascii_space, "", "", ""},
      {"\fx\v", " \t\n\r", "\fx\v", "\fx\v", "\fx\v"},
      {"[[INFO]]", "[]", "INFO]]", "[[INFO", "INFO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_left(c.in, c.chars), c.left) << c.in;
    EXPECT_EQ(trim_right(c.in, c.chars), c.right) << c.in;
    EXPECT_EQ(trim(c.in, c.chars), c.both) << c.in;
  }
  // Called without a set, trim still removes the spaces and the newline.
  EXPECT_EQ(trim("  ok \n"), "ok");
}

TEST(Text, CaseOfAsciiLettersOnly) {
  // Only A to Z change, and the two-byte sequences above 0x7F come back untouched.
  EXPECT_EQ(to_lower("Charset=UTF-8; [::1]:7878 \xC3\x89t\xC3\xA9"),
            "charset=utf-8; [::1]:7878 \xC3\x89t\xC3\xA9");
  EXPECT_EQ(to_lower(""), "");
  EXPECT_TRUE(iequals("Location:", "location:"));
  EXPECT_TRUE(iequals("6E400001-B5A3", "6e400001-b5a3"));
  EXPECT_TRUE(iequals("", ""));
  EXPECT_FALSE(iequals("charset", "charsets"));
  EXPECT_FALSE(iequals("\xC3\x89", "\xC3\xA9"));  // not ASCII: compared as they are
  EXPECT_FALSE(iequals("[", "{"));                // 0x5B and 0x7B differ by the case bit
}

TEST(Text, SplittingKeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  // n separators give n+1 pieces, so a trailing separator leaves an empty last piece and empty
  // input gives one empty piece.
  EXPECT_EQ(split("text/plain; charset=x;a", ';'), (Pieces{"text/plain", " charset=x", "a"}));
  EXPECT_EQ(split("a;;b;", ';'), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(split("", ';'), (Pieces{""}));
  EXPECT_EQ(split("none", ';'), (Pieces{"none"}));
}

}  // namespace
}  // namespace tarnwick
