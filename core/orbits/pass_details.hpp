#pragma once

#include <optional>

#include "common/result.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick {

// Where a pass goes: the directions at its ends and its true highest point.
// The pass search only samples every 15 s, so its maximum can sit up to a
// few degrees below the real one on a high pass; this one is refined.
struct PassDetails {
  double aos_az_deg = 0;
  std::optional<double> los_az_deg;  // none when the pass has no LOS
  double max_az_deg = 0;
  double max_el_deg = 0;
  UtcTime max_time{};
  // When the satellite was already up at `aos` (a pass under way when it was
  // searched), the instant it actually rose; else none.
  std::optional<UtcTime> rise_time;
};

// The pass from `aos` to `los`; without a LOS, until the satellite sets or
// three hours have passed.
Result<PassDetails> pass_details(const GroundStation& station, const Elements& elements,
                                 UtcTime aos, std::optional<UtcTime> los);

}  // namespace tarnwick
