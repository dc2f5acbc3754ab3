/*
 * Tests overflow-checked arithmetic on UtcTime, a time point whose count is signed 64-bit
 * nanoseconds. checked_add, checked_sub and checked_between return an empty optional when the
 * exact result would not fit. saturating_add and saturating_between clamp to the extremes instead.
 * checked_nanoseconds converts a whole count of a coarser unit to nanoseconds only when the result
 * fits.
 */
#include "common/time.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::int64_t ns_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t ns_min = std::numeric_limits<std::int64_t>::min();

// Builds a time point a given number of nanoseconds from the epoch, so the cases can name raw
// counts.
UtcTime at(std::int64_t ns) {
  return UtcTime(nanoseconds(ns));
}

TEST(CheckedTime, SumsAndDifferencesAtTheEdgesOfTheRange) {
  struct Case {
    std::int64_t t;
    std::int64_t d;
    std::optional<std::int64_t> sum;         // t + d
    std::optional<std::int64_t> difference;  // t - d
  };
  // In {-1, ns_max} the difference -1 - ns_max lands exactly on ns_min. {0, ns_min} has no
  // difference because 0 - ns_min is one past ns_max.
  const Case cases[] = {
      {1'000, 500, 1'500, 500},
      {0, -1, -1, 1},
      {ns_max, 0, ns_max, ns_max},
      {ns_max, 1, std::nullopt, ns_max - 1},
      {ns_max - 1, 1, ns_max, ns_max - 2},
      {ns_min, -1, std::nullopt, ns_min + 1},
      {ns_min, 1, ns_min + 1, std::nullopt},
      {-1, ns_max, ns_max - 1, ns_min},
      {0, ns_min, ns_min, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " and " << c.d);
    const auto sum = checked_add(at(c.t), nanoseconds(c.d));
    ASSERT_EQ(sum.has_value(), c.sum.has_value());
    if (sum) {
      EXPECT_EQ(sum->time_since_epoch().count(), *c.sum);
    }
    const auto difference = checked_sub(at(c.t), nanoseconds(c.d));
    ASSERT_EQ(difference.has_value(), c.difference.has_value());
    if (difference) {
      EXPECT_EQ(difference->time_since_epoch().count(), *c.difference);
    }
    // The span from `t - d` back to `t` is `d` again whenever both exist.
    if (difference) {
      EXPECT_EQ(checked_between(*difference, at(c.t)), nanoseconds(c.d));
    }
  }
}

TEST(CheckedTime, ASpanWiderThanADurationHasNoValueOrSaturates) {
  EXPECT_EQ(checked_between(at(ns_min), at(ns_max)), std::nullopt);
  EXPECT_EQ(checked_between(at(ns_max), at(ns_min)), std::nullopt);
  // checked_between(a, b) is b - a: here ns_max - 5 - (-5) = ns_max, which just fits. The
  // saturating form from 10 to 3 below gives -7 ns by the same sign.
  EXPECT_EQ(checked_between(at(-5), at(ns_max - 5)), nanoseconds(ns_max));
  EXPECT_EQ(saturating_between(at(ns_min), at(ns_max)), nanoseconds::max());
  EXPECT_EQ(saturating_between(at(ns_max), at(ns_min)), nanoseconds::min());
  EXPECT_EQ(saturating_between(at(10), at(3)), -7ns);

  EXPECT_EQ(saturating_add(at(ns_max - 2), 3ns), UtcTime::max());
  EXPECT_EQ(saturating_add(at(ns_min + 2), -3ns), UtcTime::min());
  EXPECT_EQ(saturating_add(at(7), -3ns), at(4));
}

TEST(CheckedTime, WholeUnitsInNanosecondsUpToTheLargestThatFits) {
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  EXPECT_EQ(checked_nanoseconds<seconds>(3), 3s);
  EXPECT_EQ(checked_nanoseconds<seconds>(-3), -3s);
  EXPECT_EQ(checked_nanoseconds<milliseconds>(250), 250ms);
  EXPECT_EQ(checked_nanoseconds<minutes>(2), 120s);
  // 9,223,372,036 s is the largest whole number of seconds a nanosecond
  // count holds.
  EXPECT_EQ(checked_nanoseconds<seconds>(9'223'372'036), seconds(9'223'372'036));
  // 9,223,372,037 s is 9,223,372,037,000,000,000 ns, above the maximum 9,223,372,036,854,775,807,
  // so it and its negative are both refused.
  EXPECT_EQ(checked_nanoseconds<seconds>(9'223'372'037), std::nullopt);
  EXPECT_EQ(checked_nanoseconds<seconds>(-9'223'372'037), std::nullopt);
  EXPECT_EQ(checked_nanoseconds<seconds>(ns_max), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
