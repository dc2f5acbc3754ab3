#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarnwick {

// Every instant in the station is a UTC time point with nanoseconds.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Arithmetic on instants whose result may leave the range of a nanosecond
// time point (about the years 1678 to 2262). Element sets, requests and
// settings can name instants far from now, so every sum, difference and
// conversion to nanoseconds that such a value reaches goes through these.

// `t + d`, or nothing when it is not representable.
inline std::optional<UtcTime> checked_add(UtcTime t, std::chrono::nanoseconds d) {
  std::int64_t ns = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &ns)) {
    return std::nullopt;
  }
  return UtcTime(std::chrono::nanoseconds(ns));
}

// `t - d`, or nothing when it is not representable.
inline std::optional<UtcTime> checked_sub(UtcTime t, std::chrono::nanoseconds d) {
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(t.time_since_epoch().count(), d.count(), &ns)) {
    return std::nullopt;
  }
  return UtcTime(std::chrono::nanoseconds(ns));
}

// `to - from`, or nothing when it does not fit a nanosecond duration (two
// representable instants can be further apart than that).
inline std::optional<std::chrono::nanoseconds> checked_between(UtcTime from, UtcTime to) {
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &ns)) {
    return std::nullopt;
  }
  return std::chrono::nanoseconds(ns);
}

// `count` whole units (seconds, milliseconds, ...) in nanoseconds, or
// nothing when that does not fit.
template <class Unit>
std::optional<std::chrono::nanoseconds> checked_nanoseconds(std::int64_t count) {
  static_assert(std::nano::den % Unit::period::den == 0, "a unit of whole nanoseconds");
  constexpr std::int64_t per_unit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Unit(1)).count();
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(count, per_unit, &ns)) {
    return std::nullopt;
  }
  return std::chrono::nanoseconds(ns);
}

// `t + d`, held at the last representable instant when it overflows
// (at the first when it underflows).
inline UtcTime saturating_add(UtcTime t, std::chrono::nanoseconds d) {
  if (auto sum = checked_add(t, d)) {
    return *sum;
  }
  return d.count() > 0 ? UtcTime::max() : UtcTime::min();
}

// `to - from`, held at the longest duration of its sign when it does not fit.
inline std::chrono::nanoseconds saturating_between(UtcTime from, UtcTime to) {
  if (auto d = checked_between(from, to)) {
    return *d;
  }
  return to > from ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
}

}  // namespace tarnwick
