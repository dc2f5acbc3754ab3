#pragma once

// The reader of element sets in JSON, for the cache file and the GP
// service's answer alike (simdjson's on-demand parser; the members a set
// does not read are still walked, so malformed JSON is refused wherever it
// stands). Messages name the set, the member, line and column.

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orbits/elements.hpp"
#include "orbits/tle_cache.hpp"

namespace tarnwick {

// Both read `text` in place: at least simdjson's padding (SIMDJSON_PADDING
// bytes) must follow it in the same buffer, readable, whatever they hold.
Result<std::vector<Elements>> read_elements_array(std::string_view text);
Result<TleCache> read_tle_cache(std::string_view text);

}  // namespace tarnwick
