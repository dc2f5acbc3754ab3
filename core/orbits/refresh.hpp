#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orbits/tle_cache.hpp"

namespace tarnwick {

struct RefreshOptions {
  // So that a service that never answers cannot hold the refresh forever.
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{120'000};
};

// The GP query of every active satellite: the service's base URL from
// TARNWICK_CELESTRAK_URL (default https://celestrak.org) with the fixed path
// and query appended.
std::string celestrak_url();

// Fetches every active element set, replaces the cache file and returns the
// new cache. A plain blocking call (it waits on the network): run it off the
// threads that serve requests. TARNWICK_CA_FILE, when set, names the
// certificate authorities to trust instead of the system's.
Result<TleCache> refresh_elements(const RefreshOptions& options = {});

// The body as UTF-8 text: a byte-order mark decides the encoding, else the
// charset of the content type, else UTF-8; undecodable bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// "403 Forbidden"; only the number for a code without a standard phrase.
std::string status_text(long status);

}  // namespace tarnwick
