#pragma once

// One HTTP or HTTPS GET, redirects followed, as a plain blocking call.

#include <chrono>
#include <string>

#include <tl/expected.hpp>

namespace tarnwick::platform {

struct HttpGetOptions {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{120'000};
  // Certificate authorities to trust instead of the system's; empty for the
  // system's.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // empty when the response named none
  std::string body;          // the bytes as they came
};

struct HttpGetError {
  std::string description;  // the client's own text
  // A final response head had arrived: the request reached the server and
  // only its body could not be read.
  bool head_received = false;
};

// Waits on the network: run it off the threads that serve requests.
tl::expected<HttpResponse, HttpGetError> http_get(const std::string& url,
                                                  const HttpGetOptions& options);

// "403 Forbidden"; only the number for a code without a standard phrase.
std::string status_text(long status);

}  // namespace tarnwick::platform
