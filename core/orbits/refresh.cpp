#include "orbits/refresh.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <iconv.h>
#include <simdjson.h>

#include "common/activity_log.hpp"
#include "orbits/time_text.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view default_base_url = "https://celestrak.org";
constexpr std::string_view gp_query = "/NORAD/elements/gp.php?GROUP=active&FORMAT=json";

// ---- body text ----

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t replacement = 0xFFFD;

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD, as
// browsers decode.
std::string decode_utf8(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 16);
  std::uint32_t cp = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
        needed = 3;
        cp = b & 0x07;
      } else {
        put_utf8(out, replacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte starts afresh after the replacement.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      put_utf8(out, replacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      put_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) {
    put_utf8(out, replacement);
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t lead = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
    const std::uint32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      put_utf8(out, replacement);
      lead = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      put_utf8(out, replacement);
    } else {
      put_utf8(out, unit);
    }
  }
  if (lead != 0 || i < bytes.size()) {
    put_utf8(out, replacement);
  }
  return out;
}

// Windows-1252, which browsers also use for the labels ISO-8859-1 and
// US-ASCII; the five bytes it leaves open map to the C1 controls.
std::string decode_windows_1252(std::string_view bytes) {
  static constexpr std::array<std::uint16_t, 32> c1 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const unsigned b = static_cast<unsigned char>(c);
    put_utf8(out, b >= 0x80 && b < 0xA0 ? c1[b - 0x80] : b);
  }
  return out;
}

// Any other charset the system's converter knows; nothing when it knows none
// by that name.
std::optional<std::string> decode_iconv(std::string_view bytes, const std::string& label) {
  for (char c : label) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == ':';
    if (!plain) {
      return std::nullopt;
    }
  }
  iconv_t cd = ::iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  std::string out;
  std::array<char, 16384> chunk{};
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = chunk.data();
    std::size_t o_left = chunk.size();
    const std::size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk.data(), chunk.size() - o_left);
    if (r != static_cast<std::size_t>(-1)) {
      continue;
    }
    if (errno == E2BIG) {
      continue;
    }
    put_utf8(out, replacement);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (errno == EINVAL) {
      break;  // an incomplete sequence at the end
    }
    ++in;  // EILSEQ: skip the byte that cannot be decoded
    --in_left;
  }
  char* o = chunk.data();
  std::size_t o_left = chunk.size();
  ::iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(chunk.data(), chunk.size() - o_left);
  ::iconv_close(cd);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The charset parameter of a content type, lower case; empty when none.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    content_type.remove_prefix(pos + 1);
    pos = content_type.find(';');
    std::string_view param = trim_http_space(content_type.substr(0, pos));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos ||
        ascii_lower(trim_http_space(param.substr(0, eq))) != "charset") {
      continue;
    }
    std::string_view value = trim_http_space(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return ascii_lower(value);
  }
  return {};
}

bool one_of(const std::string& label, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (label == n) {
      return true;
    }
  }
  return false;
}

// ---- HTTP ----

struct Response {
  long status = 0;
  std::string content_type;
  std::string body;
};

struct Transfer {
  std::string body;
  bool head_received = false;  // a final response head (not a redirect followed)
  bool location_seen = false;
  long status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->location_seen = false;
    t->status = 0;
    const auto blank = line.find(' ');
    if (blank != std::string_view::npos) {
      t->status = std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (ascii_lower(line.substr(0, 9)) == "location:") {
    t->location_seen = true;
  } else if (trim_http_space(line).empty()) {
    const bool followed = t->status >= 300 && t->status < 400 && t->location_seen;
    if (t->status >= 200 && !followed) {
      t->head_received = true;
    }
  }
  return size * count;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

Result<Response> http_get(const std::string& url, const RefreshOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    return fail("fetching TLEs from CelesTrak failed: the HTTP client could not start");
  }
  CURL* h = handle.get();
  std::array<char, CURL_ERROR_SIZE> error{};
  Transfer transfer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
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
  if (const char* ca = std::getenv("TARNWICK_CA_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string description =
        error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(code));
    if (transfer.head_received) {
      return fail(std::move(description));  // the body could not be read
    }
    return fail("fetching TLEs from CelesTrak failed: " + description);
  }
  Response r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  const char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    r.content_type = type;
  }
  r.body = std::move(transfer.body);
  return r;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

constexpr std::string_view empty_answer_message =
    "CelesTrak answered with no element sets -- the cached elements were kept";

Result<TleCache> fetch_and_save(const std::string& url, const RefreshOptions& options) {
  auto response = http_get(url, options);
  if (!response) {
    return fail(response.error());
  }
  const std::string text = decode_body(response->body, response->content_type);
  if (response->status < 200 || response->status > 299) {
    return fail("CelesTrak request failed (" + status_text(response->status) +
                "): " + std::string(trim(text)));
  }
  auto elements = parse_elements_array(text);
  if (!elements) {
    return fail("parsing CelesTrak response failed: " + elements.error());
  }
  // An empty answer would replace every cached set with nothing and leave
  // the station unable to predict anything.
  if (elements->empty()) {
    return fail(std::string(empty_answer_message));
  }
  TleCache cache{utc_now(), std::move(*elements)};
  if (auto saved = save_tle_cache(cache); !saved) {
    return fail(saved.error());
  }
  return cache;
}

}  // namespace

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return decode_utf8(bytes.substr(3));
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return decode_utf16(bytes.substr(2), true);
  }
  if (bytes.starts_with("\xFF\xFE")) {
    return decode_utf16(bytes.substr(2), false);
  }
  const std::string label = charset_of(content_type);
  if (label.empty() || one_of(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8",
                                      "unicode20utf8", "x-unicode20utf8"})) {
    return decode_utf8(bytes);
  }
  if (one_of(label, {"utf-16le", "utf-16", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2",
                     "unicodefeff"})) {
    return decode_utf16(bytes, false);
  }
  if (one_of(label, {"utf-16be", "unicodefffe"})) {
    return decode_utf16(bytes, true);
  }
  if (one_of(label, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591",
                     "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "l1", "latin1", "csisolatin1",
                     "cp819", "ibm819", "us-ascii", "ascii", "ansi_x3.4-1968"})) {
    return decode_windows_1252(bytes);
  }
  if (auto text = decode_iconv(bytes, label)) {
    return std::move(*text);
  }
  return decode_utf8(bytes);  // an unknown charset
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
  for (const auto& [code, phrase] : phrases) {
    if (code == status) {
      return std::to_string(status) + " " + std::string(phrase);
    }
  }
  return std::to_string(status);
}

std::string celestrak_url() {
  std::string_view base = default_base_url;
  if (const char* v = std::getenv("TARNWICK_CELESTRAK_URL"); v != nullptr && *v != '\0') {
    base = v;
  }
  while (base.ends_with('/')) {
    base.remove_suffix(1);
  }
  return std::string(base) + std::string(gp_query);
}

Result<TleCache> refresh_elements(const RefreshOptions& options) {
  const std::string url = celestrak_url();
  log_tle("refresh requested: GET " + url);
  auto cache = fetch_and_save(url, options);
  if (!cache) {
    log_tle("refresh failed: " + cache.error());
    return cache;
  }
  log_tle("refresh succeeded: " + std::to_string(cache->elements.size()) +
          " elements, fetched_at=" + format_utc_display(cache->fetched_at));
  return cache;
}

}  // namespace tarnwick
