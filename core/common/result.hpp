#pragma once

#include <string>

#include <tl/expected.hpp>

namespace tarnwick {

// Expected failures are values: either the result or a message in plain words.
template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace tarnwick
