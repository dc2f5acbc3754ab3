#pragma once

// What the process takes from its environment besides the listen address
// (see http/access.hpp): read once at start-up and passed down.

#include <functional>

#include "orbits/refresh.hpp"

namespace tarnwick {

// TARNWICK_CELESTRAK_URL, the element service's base URL, and
// TARNWICK_CA_FILE, the certificate authorities to trust instead of the
// system's. Unset or empty leaves the default.
RefreshOptions refresh_options_from_environment();

// What an element refresh runs with. The station hands out the copy it read
// at start-up; the in-process test server reads its environment at each
// refresh, so that a stand-in service started after the server is seen.
using RefreshOptionsSource = std::function<RefreshOptions()>;

}  // namespace tarnwick
