/*
 * Performs one HTTP GET through a libcurl easy handle. It returns the final response's status,
 * content type and body, or else the error text with a flag for whether a final response head had
 * already arrived. Two callbacks share a Transfer: one appends body bytes, and the other reads
 * each status line and watches for the blank line that ends a head. That lets followed redirects
 * and interim responses be told apart from the final one. status_text renders a code with its
 * standard reason phrase.
 */
#include "platform/http_get.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "common/text.hpp"

namespace tarnwick::platform {

namespace {

struct Transfer {
  std::string body;
  bool head_received = false;  // a final response head (not a redirect followed)
  bool location_seen = false;
  long status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning fewer bytes than it was given would make libcurl abort the transfer, so the whole
  // count is taken.
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // libcurl passes every head of a redirect chain, interim heads included, line by line. A status
  // line starts a new head, so the state of the previous head is cleared.
  if (line.starts_with("HTTP/")) {
    t->location_seen = false;
    t->status = 0;
    const auto blank = line.find(' ');
    if (blank != std::string_view::npos) {
      // This reads the three characters after the first blank: 301 in HTTP/1.1 301 Moved
      // Permanently, or 200 in HTTP/2 200.
      t->status = std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (iequals(line.substr(0, 9), "location:")) {
    t->location_seen = true;
  } else if (trim(line, " \t\r\n").empty()) {
    // The blank line ends a head. A 3xx with a Location is followed by libcurl and so is not the
    // final head. A 1xx such as 100 Continue stays below 200 and is skipped as well.
    const bool followed = t->status >= 300 && t->status < 400 && t->location_seen;
    if (t->status >= 200 && !followed) {
      t->head_received = true;
    }
  }
  return size * count;
}

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init has to run before any handle is made and not from several threads at once, so
  // call_once runs it a single time per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

tl::expected<HttpResponse, HttpGetError> http_get(const std::string& url,
                                                  const HttpGetOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    return tl::unexpected(HttpGetError{"the HTTP client could not start", false});
  }
  CURL* h = handle.get();
  std::array<char, CURL_ERROR_SIZE> error{};
  Transfer transfer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // This keeps libcurl from raising signals for its timeouts, as a threaded program needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  // Only http and https are allowed, both for the first request and for every redirect, with at
  // most 10 redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // Without a CA file, libcurl keeps its default certificate store.
  if (!options.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
    // text for the code is used.
    std::string description =
        error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(code));
    // head_received tells the caller whether the server had answered before the failure, as with a
    // timeout in the middle of the body.
    return tl::unexpected(HttpGetError{std::move(description), transfer.head_received});
  }
  HttpResponse r;
  // An HTTP error status such as 404 still arrives here as a response, because no option makes
  // libcurl fail on it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  const char* type = nullptr;
  // A response without a Content-Type leaves content_type as it was constructed.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    r.content_type = type;
  }
  r.body = std::move(transfer.body);
  return r;
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // This is a linear search. A code not in the table, such as 299, gives only its number, while
  // 404 gives 404 Not Found.
  for (const auto& [code, phrase] : phrases) {
    if (code == status) {
      return std::to_string(status) + " " + std::string(phrase);
    }
  }
  return std::to_string(status);
}

}  // namespace tarnwick::platform
