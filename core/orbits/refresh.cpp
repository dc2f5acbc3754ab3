/*
 * Downloads the element sets of every active satellite from CelesTrak's GP service as JSON, checks
 * them and replaces the cache file with them. refresh_elements builds the URL, logs the request
 * and hands off to fetch_and_save. fetch_and_save runs its steps in a fixed order: the HTTP GET,
 * decoding the body, the status check, parsing, the empty-answer check and saving. It stops at the
 * first step that fails, and refresh_elements logs either the failure or the element count and
 * fetch time.
 */
#include "orbits/refresh.hpp"

#include <utility>

#include "common/activity_log.hpp"
#include "common/charset.hpp"
#include "common/text.hpp"
#include "common/time_text.hpp"
#include "orbits/tle_cache_file.hpp"
#include "platform/http_get.hpp"

namespace tarnwick {

namespace {

// Appended to the base URL by celestrak_url; asks for the active group in JSON.
constexpr std::string_view gp_query = "/NORAD/elements/gp.php?GROUP=active&FORMAT=json";

constexpr std::string_view empty_answer_message =
    "CelesTrak answered with no element sets -- the cached elements were kept";

// Each failure returns before the cache file is touched, so the file is replaced only by a parsed,
// non-empty answer.
Result<TleCache> fetch_and_save(const std::string& url, const RefreshOptions& options) {
  auto response =
      platform::http_get(url, {options.connect_timeout, options.request_timeout, options.ca_file});
  if (!response) {
    // Once a response head has arrived, the transport's own description is passed on without the
    // "fetching TLEs" prefix.
    if (response.error().head_received) {
      return fail(std::move(response.error().description));  // the body could not be read
    }
    return fail("fetching TLEs from CelesTrak failed: " + response.error().description);
  }
  // Decoded before the status check, so a non-2xx error message can quote the trimmed body.
  const std::string text = decode_body(response->body, response->content_type);
  if (response->status < 200 || response->status > 299) {
    return fail("CelesTrak request failed (" + platform::status_text(response->status) +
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
  // fetched_at is the time the parse finished, not a time reported by the service.
  TleCache cache{utc_now(), std::move(*elements)};
  // If saving fails, the new cache is discarded and the save error is returned instead.
  if (auto saved = save_tle_cache(cache); !saved) {
    return fail(saved.error());
  }
  return cache;
}

}  // namespace

std::string celestrak_url(std::string_view base_url) {
  while (base_url.ends_with('/')) {
    base_url.remove_suffix(1);
  }
  return std::string(base_url) + std::string(gp_query);
}

Result<TleCache> refresh_elements(const RefreshOptions& options) {
  const std::string url = celestrak_url(options.base_url);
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
