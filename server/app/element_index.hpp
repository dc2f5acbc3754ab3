#pragma once

// The element cache as the per-second target commands see it: the file is
// parsed again only when its identity, size or times have changed, so a
// refresh or a hand edit is seen by the next call while an unchanged cache
// costs one stat and one lookup.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "orbits/elements.hpp"

namespace tarnwick {

struct ElementLookup {
  bool cache_present = false;
  std::optional<Elements> elements;  // the first set with the NORAD number
};

// Parsing a changed file runs on a thread of its own, never on the
// request threads nor behind pass predictions on the blocking pool.
boost::asio::awaitable<ElementLookup> lookup_cached_elements(std::uint64_t norad_id);

}  // namespace tarnwick
