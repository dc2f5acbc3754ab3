/*
 * Gives a satellite's look angles, range rate and Doppler from a station: elements become an SGP4
 * propagator, its TEME position goes through Observer::look, and the range rate drives the Doppler
 * scaling.
 */
#include "common/time_text.hpp"
#include "orbits/observer.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"

namespace tarnwick {

namespace {

constexpr double speed_of_light_km_s = 299792.458;

Result<LookAngles> look_from(const Observer& observer, const Sgp4& sgp4, UtcTime t) {
  return look_angles(observer, sgp4, t);
}

}  // namespace

Result<LookAngles> look_angles(const Observer& observer, const Sgp4& sgp4, UtcTime t) {
  auto state = sgp4.propagate(t);
  if (!state) {
    // Propagation errors are passed on as their text only.
    return fail(state.error().describe());
  }
  const auto topo = observer.look(state->position_km, t);
  return LookAngles{topo.az_deg, topo.el_deg, topo.range_km};
}

Result<LookAngles> look_angles(const GroundStation& station, const Elements& elements, UtcTime t) {
  auto sgp4 = Sgp4::create(elements);
  if (!sgp4) {
    return fail(sgp4.error());
  }
  return look_angles(Observer(station), *sgp4, t);
}

Result<double> range_rate(const GroundStation& station, const Elements& elements, UtcTime t) {
  using std::chrono::milliseconds;
  // The two samples are one second apart, so their range difference in km is the rate in km/s.
  const auto before = checked_add(t, milliseconds(-500));
  const auto after = checked_add(t, milliseconds(500));
  if (!before || !after) {
    return fail("the instant " + format_utc_display(t) +
                " is too close to the limits of the representable time range");
  }
  auto sgp4 = Sgp4::create(elements);
  if (!sgp4) {
    return fail(sgp4.error());
  }
  const Observer observer(station);
  auto later = look_from(observer, *sgp4, *after);
  if (!later) {
    return fail(later.error());
  }
  auto earlier = look_from(observer, *sgp4, *before);
  if (!earlier) {
    return fail(earlier.error());
  }
  // Positive when the satellite recedes: for example, 1203.5 - 1200.0 gives 3.5 km/s.
  return later->range_km - earlier->range_km;
}

std::optional<DopplerResult> doppler(const GroundStation& station, const Elements& elements,
                                     UtcTime t, std::optional<double> downlink_nominal_hz,
                                     std::optional<double> uplink_nominal_hz) {
  auto rr = range_rate(station, elements, t);
  // Any failure, including the time-range failure, becomes no result and its message is lost.
  if (!rr) {
    return std::nullopt;
  }
  DopplerResult d;
  d.range_rate_km_s = *rr;
  if (downlink_nominal_hz) {
    // At 437 MHz and 5 km/s receding, the shift is about -7288 Hz.
    d.downlink_hz = *downlink_nominal_hz * (1.0 - *rr / speed_of_light_km_s);
    d.downlink_shift_hz = *d.downlink_hz - *downlink_nominal_hz;
  }
  if (uplink_nominal_hz) {
    // The uplink moves by the same ratio in the opposite direction.
    d.uplink_hz = *uplink_nominal_hz * (1.0 + *rr / speed_of_light_km_s);
    d.uplink_shift_hz = *d.uplink_hz - *uplink_nominal_hz;
  }
  return d;
}

}  // namespace tarnwick
