/*
 * Fills RefreshOptions from the environment, overwriting a field only when its variable holds
 * text, so an empty variable behaves exactly like an unset one.
 */
#include "app/environment.hpp"

#include <cstdlib>

namespace tarnwick {

namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

RefreshOptions refresh_options_from_environment() {
  RefreshOptions options;
  if (const char* url = variable("TARNWICK_CELESTRAK_URL")) {
    options.base_url = url;
  }
  if (const char* ca = variable("TARNWICK_CA_FILE")) {
    options.ca_file = ca;
  }
  return options;
}

}  // namespace tarnwick
