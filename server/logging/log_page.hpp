#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The HTML log page for the text of the log file: one division per line,
// coloured by level (ERROR, WARN) or else by category, the line escaped.
std::string render_log_page(std::string_view log_text);

struct LogPageResponse {
  int status = 0;
  std::string content_type;
  std::string body;
};

// The answer to GET /api/log: the page, or a 404 with the plain-text reason.
// Reads the file: blocking.
LogPageResponse log_page_response();

}  // namespace tarnwick
