/*
 * Turns an orbit into a pointing track for the station. After the request is checked, the
 * satellite is propagated at start, then at start plus each step, up to end. Each sample stores
 * its time in milliseconds from a reference and its angles in tenths of a degree. With flipping
 * on, a sample may be swapped for the same direction reached through the zenith. The caller's
 * FlipState carries the last azimuth from sample to sample and from call to call.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "common/time_text.hpp"
#include "orbits/observer.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"

namespace tarnwick {

namespace {

double reduce_360(double a) {
  double r = std::fmod(a, 360.0);
  if (r < 0) {
    r += 360.0;
  }
  // A tiny negative remainder plus 360 can round to exactly 360, as with fmod(-1e-20, 360) + 360,
  // so that case is folded to 0.
  return r >= 360.0 ? 0.0 : r;
}

double angular_distance(double from, double to) {
  // Takes the shorter way round the circle. From 350 to 10, reduce_360(-340) is 20, and the
  // minimum of 20 and 340 is 20.
  const double d = reduce_360(to - from);
  return std::min(d, 360.0 - d);
}

std::int32_t tenths(double degrees) {
  // 12.34 degrees gives 123. Not-a-number becomes 0, and values beyond 32 bits are clamped.
  const double v = std::round(degrees * 10.0);
  if (std::isnan(v)) {
    return 0;
  }
  return static_cast<std::int32_t>(
      std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Milliseconds from `reference` to `t` (truncated), when they fit 32 bits.
std::optional<std::int32_t> ms_between(UtcTime reference, UtcTime t) {
  const auto since = checked_between(reference, t);
  if (!since) {
    return std::nullopt;
  }
  const std::int64_t ms = since->count() / 1'000'000;
  if (ms < std::numeric_limits<std::int32_t>::min() ||
      ms > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(ms);
}

// Why a track cannot be sampled as asked, checked before anything is
// propagated.
std::optional<std::string> refusal(UtcTime reference, UtcTime start, UtcTime end,
                                   std::int64_t step_s) {
  if (step_s < 1) {
    return "the track step must be at least one second, not " + std::to_string(step_s);
  }
  // Only the two ends are checked, since every sample lies between them. A start after end is not
  // refused and yields an empty track.
  if (start <= end && (!ms_between(reference, start) || !ms_between(reference, end))) {
    return "the track from " + format_utc_display(start) + " to " + format_utc_display(end) +
           " is too far from its reference " + format_utc_display(reference) +
           " (at most 24 days either side)";
  }
  return std::nullopt;
}

}  // namespace

Pointing flip_pointing(double az_deg, double el_deg, FlipState& state) {
  double az = reduce_360(az_deg);
  double el = el_deg;
  if (state.has_previous_az) {
    // The opposite azimuth with an elevation of 180 - el points the same way over the zenith. With
    // a previous azimuth of 10 and a new one of 200 at 30 degrees, 20 is nearer than 200, so the
    // sample becomes 20 and 150.
    const double flipped = reduce_360(az + 180.0);
    if (angular_distance(state.previous_az_deg, az) >
        angular_distance(state.previous_az_deg, flipped)) {
      az = flipped;
      el = 180.0 - el;
    }
  }
  state.previous_az_deg = az;
  state.has_previous_az = true;
  return Pointing{az, el};
}

Result<std::vector<TrackSample>> track_samples(const Observer& observer, const Sgp4& sgp4,
                                               UtcTime reference, UtcTime start, UtcTime end,
                                               std::int64_t step_s, Flip flip, FlipState& state) {
  if (auto why = refusal(reference, start, end, step_s)) {
    return fail(std::move(*why));
  }
  // A step this long ends the track after its first sample in any case.
  const auto step =
      checked_nanoseconds<std::chrono::seconds>(step_s).value_or(std::chrono::nanoseconds::max());

  std::vector<TrackSample> samples;
  for (UtcTime t = start; t <= end;) {
    auto s = sgp4.propagate(t);
    if (!s) {
      // A failed propagation fails the whole track, and the samples gathered so far are dropped.
      return fail(s.error().describe());
    }
    const auto topo = observer.look(s->position_km, t);
    Pointing p{reduce_360(topo.az_deg), topo.el_deg};
    if (flip == Flip::on) {
      p = flip_pointing(p.az_deg, p.el_deg, state);
    }
    // The dereference holds because t lies between start and end, and both were checked to fit.
    samples.push_back(TrackSample{*ms_between(reference, t), tenths(p.az_deg), tenths(p.el_deg)});
    const auto next = checked_add(t, step);
    if (!next) {
      // When the next time would pass the end of representable time, the track stops at this
      // sample.
      break;
    }
    t = *next;
  }
  return samples;
}

Result<std::vector<TrackSample>> track_samples(const GroundStation& station,
                                               const Elements& elements, UtcTime reference,
                                               UtcTime start, UtcTime end, std::int64_t step_s,
                                               Flip flip, FlipState& state) {
  // The check runs before the propagator is built, so a bad request fails without building it.
  if (auto why = refusal(reference, start, end, step_s)) {
    return fail(std::move(*why));
  }
  auto sgp4 = Sgp4::create(elements);
  if (!sgp4) {
    return fail(sgp4.error());
  }
  return track_samples(Observer(station), *sgp4, reference, start, end, step_s, flip, state);
}

}  // namespace tarnwick
