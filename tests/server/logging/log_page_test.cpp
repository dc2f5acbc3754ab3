/*
 * Tests render_log_page and log_page_response. render_log_page wraps log text in a fixed HTML page
 * with a stylesheet and a legend, and it turns each input line into a div whose class comes from
 * its level or, failing that, its category, with markup characters escaped. log_page_response
 * reads tarnwick.log under the logs directory and answers either that page or a plain-text 404.
 * The constants page_start, after_style and page_end hold the page around its lines, and
 * stylesheet() cuts out the CSS between them, so the tests never have to spell the CSS out.
 */
#include "logging/log_page.hpp"

#include <gtest/gtest.h>

#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

// The page around its lines: everything but the stylesheet, which is
// checked by the classes it styles.
constexpr std::string_view page_start =
    "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Tarnwick Log</title>\n"
    "<style>\n";
// Closes the stylesheet and head, then holds the heading and a legend with one span for each
// category class and each level class.
constexpr std::string_view after_style =
    "</style>\n</head>\n<body>\n<h1>Tarnwick Activity Log</h1>\n"
    R"(<div class="legend"><span class="cat-rotator">rotator</span><span class="cat-radio">radio</span>)"
    R"(<span class="cat-tracking">tracking</span><span class="cat-tle">tle</span>)"
    R"(<span class="cat-ui">ui</span><span class="cat-system">system</span>)"
    R"(<span class="lvl-warn">warn</span><span class="lvl-error">error</span></div>)"
    "\n";
constexpr std::string_view page_end = "</body>\n</html>";

// The stylesheet between page_start and after_style.
std::string stylesheet(const std::string& page) {
  const auto from = page.find(page_start);
  const auto to = page.find(after_style);
  // Answers empty when the page does not begin with page_start or lacks after_style, so the slice
  // below never runs with npos. For example, with after_style found at 900, the CSS is the text
  // from page_start.size() up to 900.
  if (from != 0 || to == std::string::npos) {
    return {};
  }
  return page.substr(page_start.size(), to - page_start.size());
}

// The carriage return of a "\r\n" ending is dropped along with the break, and a line without
// bracketed level or category ("foreign") falls back to cat-system. Divs follow the input order,
// each ends in a newline, and page_end comes straight after the last one.
TEST(LogPage, FramesEveryLineInOrderWithItsMarkupEscaped) {
  const std::string page =
      render_log_page("t [ERROR] [radio] <script>alert(\"x\" & 'y')</script>\r\nforeign\n");
  ASSERT_EQ(page.find(page_start), 0u) << page;
  const auto lines = page.find(after_style);
  ASSERT_NE(lines, std::string::npos) << page;
  EXPECT_EQ(
      page.substr(lines + after_style.size()),
      std::string(R"(<div class="line lvl-error">t [ERROR] [radio] )"
                  R"(&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;</div>)"
                  "\n"
                  R"(<div class="line cat-system">foreign</div>)"
                  "\n") +
          std::string(page_end));
}

// Only &, <, >, " and ' are replaced, an existing entity is escaped a second time, and UTF-8 bytes
// pass through untouched. The search string ends in "</body>" to confirm that the single div is
// the last thing in the body.
TEST(LogPage, EscapesEachMarkupCharacter) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"a & b", "a &amp; b"},
      {"<b>", "&lt;b&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {"plain 0-9 [x] /", "plain 0-9 [x] /"},
      {"\xc2\xb0 \xe2\x86\x92", "\xc2\xb0 \xe2\x86\x92"},
  };
  for (const auto& c : cases) {
    const std::string div =
        R"(<div class="line cat-system">)" + std::string(c.escaped) + "</div>\n</body>";
    EXPECT_NE(render_log_page(c.text).find(div), std::string::npos) << c.text;
  }
}

TEST(LogPage, StylesEveryClassItUses) {
  // Each rule starts a line.
  const std::string css = "\n" + stylesheet(render_log_page(""));
  ASSERT_NE(css, "\n");
  // A '<' here would mean the cut took in markup from the frame around the stylesheet.
  EXPECT_EQ(css.find('<'), std::string::npos) << css;
  for (std::string_view rule :
       {":root {", "body {", "h1 {", ".legend {", ".legend span {", ".line {", ".cat-rotator {",
        ".cat-radio {", ".cat-tracking {", ".cat-tle {", ".cat-ui {", ".cat-system {",
        ".lvl-warn {", ".lvl-error {"}) {
    EXPECT_NE(css.find("\n" + std::string(rule)), std::string::npos) << rule;
  }
  // Levels come after the categories, so a warning's colour wins.
  EXPECT_LT(css.find(".cat-system {"), css.find(".lvl-warn {"));
}

// The stylesheet is taken from the same empty render, so this checks only that an empty log adds
// no divs and no stray text between after_style and page_end.
TEST(LogPage, AnEmptyLogIsThePageWithoutLines) {
  EXPECT_EQ(render_log_page(""), std::string(page_start) + stylesheet(render_log_page("")) +
                                     std::string(after_style) + std::string(page_end));
}

// A bracketed ERROR or WARN sets the class whatever the category. Other levels take the bracketed
// category, and an unknown one such as weather gives cat-system. A lower-case "[error]" is not
// treated as a level, but its category is still read. An unbracketed level leaves the line at
// cat-system, so the category is read only after a bracketed level.
TEST(LogPage, ClassesLinesByLevelThenCategory) {
  struct Case {
    std::string_view line;
    std::string_view div;
  };
  const Case cases[] = {
      {"t [ERROR] [ui] m", R"(<div class="line lvl-error">)"},
      {"t [WARN] [rotator] m", R"(<div class="line lvl-warn">)"},
      {"t [WARN] [system] m", R"(<div class="line lvl-warn">)"},
      {"t [INFO] [ui] m", R"(<div class="line cat-ui">)"},
      {"t [INFO] [tle] m", R"(<div class="line cat-tle">)"},
      {"t [INFO] [tracking] m", R"(<div class="line cat-tracking">)"},
      {"t [INFO] [radio] m", R"(<div class="line cat-radio">)"},
      {"t [INFO] [rotator] m", R"(<div class="line cat-rotator">)"},
      {"t [INFO] [system] m", R"(<div class="line cat-system">)"},
      {"t [INFO] [weather] m", R"(<div class="line cat-system">)"},
      {"t [error] [radio] m", R"(<div class="line cat-radio">)"},
      {"t ERROR [radio] m", R"(<div class="line cat-system">)"},
  };
  for (const auto& c : cases) {
    const auto line = std::string(c.div) + std::string(c.line) + "</div>\n</body>";
    EXPECT_NE(render_log_page(c.line).find(line), std::string::npos) << c.line;
  }
}

using LogPageResponseTest = testing::TempHomeTest;

// Before the file exists, the 404 body names the full path and the system error text. Once the
// file is written, the 200 body equals render_log_page of its exact contents.
TEST_F(LogPageResponseTest, AnswersThePageOrNotFound) {
  const auto missing = log_page_response();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "could not read log file (" + (logs() / "tarnwick.log").string() +
                              "): No such file or directory");

  const std::string text = "t [WARN] [system] x\n";
  testing::write_text_file(logs() / "tarnwick.log", text);
  const auto page = log_page_response();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, render_log_page(text));
}

}  // namespace
}  // namespace tarnwick
