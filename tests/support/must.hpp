#pragma once

#include <stdexcept>
#include <utility>

#include "common/result.hpp"

namespace tarnwick::testing {

// The value of a result a test cannot go on without. A failure throws with
// the result's own message, which the test's failure then shows.
template <class T>
T must(Result<T> r) {
  if (!r) {
    throw std::runtime_error(r.error());
  }
  return std::move(*r);
}

}  // namespace tarnwick::testing
