#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick {

struct LookAngles {
  double az_deg = 0;  // from true north through east, [0, 360)
  double el_deg = 0;  // geometric, no refraction
  double range_km = 0;
};

struct Pass {
  std::string satellite_name;  // OBJECT_NAME, or "NORAD {id}"
  std::uint64_t norad_id = 0;
  std::uint64_t orbit_number = 0;   // revolution number at AOS
  UtcTime aos_time{};               // the window's start when already up then
  std::optional<UtcTime> los_time;  // none when the pass outlasts the window
  double max_elevation_deg = 0;     // highest at the search's sampling instants
  UtcTime max_elevation_time{};
};

// One point of a sampled track, in whole milliseconds and tenths of a degree.
struct TrackSample {
  std::int32_t t_ms = 0;       // from the caller's reference instant
  std::int32_t az_tenths = 0;  // 0 to 3600, after flip handling
  std::int32_t el_tenths = 0;  // above 900 when flipped
};

// Carried by the caller from sample to sample and from call to call of one
// track; never shared by two tracks.
struct FlipState {
  bool has_previous_az = false;
  double previous_az_deg = 0;
};

enum class Flip { off, on };

struct Pointing {
  double az_deg = 0;
  double el_deg = 0;
};

// The over-the-top rule: once a previous azimuth exists, point at the
// opposite azimuth and 180 minus the elevation when that turns the antenna
// less (ties stay unflipped); the azimuth pointed at becomes the previous.
Pointing flip_pointing(double az_deg, double el_deg, FlipState& state);

struct DopplerResult {
  double range_rate_km_s = 0;  // positive while the satellite recedes
  std::optional<double> downlink_hz;
  std::optional<double> downlink_shift_hz;
  std::optional<double> uplink_hz;
  std::optional<double> uplink_shift_hz;
};

struct PassSearchOptions {
  // Samples that provably lie below the horizon are not propagated; the
  // answer is the same as with every sample propagated.
  bool skip_samples_below_horizon = true;
  // Threads that share the element sets, the caller's among them; 0 means
  // one per core.
  unsigned threads = 0;
  // Where the other threads' share runs. Empty: threads started for this
  // search. A caller already on a thread pool passes a function that posts
  // to that pool, so the search starts no threads of its own. The caller
  // searches too and waits only for shares that have started, so a busy
  // pool slows the search but never stalls it.
  std::function<void(std::function<void()>)> post_share;
};

class Observer;
class Sgp4;

// For a caller that looks at one satellite from one site many times: the
// observer and the propagator are built once by the caller.
Result<LookAngles> look_angles(const Observer& observer, const Sgp4& sgp4, UtcTime t);

// One look: builds the propagator and the observer for this call alone.
Result<LookAngles> look_angles(const GroundStation& station, const Elements& elements, UtcTime t);

// Passes of every set over the window from `start`, ascending by AOS (stable:
// equal AOS keep the order of their sets). Sets the propagator refuses, or
// cannot propagate at the start, are left out. The only error is a window
// whose end lies outside the representable time range.
Result<std::vector<Pass>> predict_passes(const GroundStation& station,
                                         std::span<const Elements> elements, UtcTime start,
                                         double hours, double min_max_elevation_deg,
                                         const PassSearchOptions& options = {});

// km/s from the ranges half a second either side of `t`.
Result<double> range_rate(const GroundStation& station, const Elements& elements, UtcTime t);

// Nothing when the range rate cannot be computed.
std::optional<DopplerResult> doppler(const GroundStation& station, const Elements& elements,
                                     UtcTime t, std::optional<double> downlink_nominal_hz,
                                     std::optional<double> uplink_nominal_hz);

// Samples from `start` to `end` inclusive every `step_s` seconds, `t_ms`
// counted from `reference`. Refused when the step is below one second or a
// sample's time from the reference does not fit the sample's 32 bits.
// A caller that samples one pass window by window keeps the observer and the
// propagator for the whole pass.
Result<std::vector<TrackSample>> track_samples(const Observer& observer, const Sgp4& sgp4,
                                               UtcTime reference, UtcTime start, UtcTime end,
                                               std::int64_t step_s, Flip flip, FlipState& state);
// The same for one call: builds the propagator and the observer for it alone.
Result<std::vector<TrackSample>> track_samples(const GroundStation& station,
                                               const Elements& elements, UtcTime reference,
                                               UtcTime start, UtcTime end, std::int64_t step_s,
                                               Flip flip, FlipState& state);

}  // namespace tarnwick
