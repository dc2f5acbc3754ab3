/*
 * Renders the log file as an HTML page: a fixed head with styles and a legend, then one division
 * per line, classed by level or category, holding the escaped line, then the tail.
 * log_page_response reads the file and wraps the page, or the read error, with a status and
 * content type for the HTTP route.
 */
#include "logging/log_page.hpp"

#include <array>

#include "logging/log_reader.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view page_head = R"(<!doctype html>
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
)";

constexpr std::string_view page_tail = "</body>\n</html>";

std::string_view line_class(const LogLine& line) {
  // Level takes precedence over category: an ERROR line from "radio" is red.
  if (line.level == "ERROR") {
    return "lvl-error";
  }
  if (line.level == "WARN") {
    return "lvl-warn";
  }
  static constexpr std::array<std::string_view, 5> coloured = {"cat-ui", "cat-tle", "cat-tracking",
                                                               "cat-radio", "cat-rotator"};
  for (auto c : coloured) {
    // substr(4) drops "cat-", so "cat-radio" matches tag "radio"; any other tag, "system"
    // included, falls through to cat-system.
    if (c.substr(4) == line.tag) {
      return c;
    }
  }
  return "cat-system";
}

// Escapes the five HTML-special characters so log text shows as text inside the division.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string render_log_page(std::string_view log_text) {
  std::string page(page_head);
  // Only a size hint: half as much again as the log text, for markup and escapes.
  page.reserve(page.size() + log_text.size() + log_text.size() / 2);
  // The parsed line only chooses the class; the raw line is what is shown.
  for (auto line : split_log_lines(log_text)) {
    page += R"(<div class="line )";
    page += line_class(parse_log_line(line));
    page += R"(">)";
    append_escaped(page, line);
    page += "</div>\n";
  }
  page += page_tail;
  return page;
}

LogPageResponse log_page_response() {
  auto text = read_log_file();
  if (!text) {
    // A read failure gives 404 with the reader's error text as the plain-text body.
    return {404, "text/plain; charset=utf-8", text.error()};
  }
  return {200, "text/html; charset=utf-8", render_log_page(*text)};
}

}  // namespace tarnwick
