#include "logging/log_page.hpp"

#include <gtest/gtest.h>

#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

// The page as the browser receives it, for one error line carrying markup
// and one line of no known shape.
constexpr std::string_view expected_page = R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Tarnwick Log</title>
<style>
:root { color-scheme: dark; }
body { margin: 0; padding: 0.75rem 1rem 2rem; background: #1a1d21; color: #d8dee4; font: 12px/1.55 "SF Mono", Consolas, Menlo, monospace; }
h1 { font: 600 14px/1.4 system-ui, sans-serif; margin: 0 0 0.6rem; color: #eee; }
.legend { margin-bottom: 0.75rem; font: 11px/1.8 system-ui, sans-serif; color: #99a3ad; }
.legend span { margin-right: 0.5rem; padding: 1px 7px; border-radius: 3px; background: rgba(255,255,255,0.06); }
.line { white-space: pre-wrap; word-break: break-word; padding: 1px 4px; border-radius: 2px; }
.cat-rotator { color: #7ab8ff; }
.cat-radio { color: #ffb454; }
.cat-tracking { color: #7ee08a; }
.cat-tle { color: #c9a6ff; }
.cat-ui { color: #9fb3c8; }
.cat-system { color: #7d8792; }
.lvl-warn { color: #ffd166; }
.lvl-error { color: #ff6b6b; font-weight: 600; }
</style>
</head>
<body>
<h1>Tarnwick Activity Log</h1>
<div class="legend"><span class="cat-rotator">rotator</span><span class="cat-radio">radio</span><span class="cat-tracking">tracking</span><span class="cat-tle">tle</span><span class="cat-ui">ui</span><span class="cat-system">system</span><span class="lvl-warn">warn</span><span class="lvl-error">error</span></div>
<div class="line lvl-error">t [ERROR] [radio] &lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;</div>
<div class="line cat-system">foreign</div>
</body>
</html>)";

TEST(LogPage, RendersTheWholePage) {
  EXPECT_EQ(render_log_page("t [ERROR] [radio] <script>alert(\"x\" & 'y')</script>\r\nforeign\n"),
            expected_page);
}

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
