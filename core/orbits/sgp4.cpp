/*
 * Puts a checked interface over sgp4_model. create refuses non-finite or out-of-range elements,
 * converts the rest to the model's units (radians and rad/min), initialises the model and
 * propagates once at the epoch, so a set that already fails there is refused up front. propagate
 * turns a UTC instant into minutes since the epoch and calls propagate_minutes, which runs the
 * model. error_of maps the model's outcome to a PropagationError and converts its value back to
 * rev/day or km. reason and describe compose the messages from these errors only when they are
 * shown.
 */
#include "orbits/sgp4.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/time_text.hpp"

namespace tarnwick {
namespace {

namespace m = sgp4_model;

// Mean motion is multiplied by xpdotp, undoing the division at create, to report rev/day.
// Semi-latus rectum is multiplied by earth_radius_km to report km. ok and not_finite both fall
// through to not_finite with value 0. Both callers pass only outcomes that are not ok.
PropagationError error_of(const m::Outcome& o) {
  using C = PropagationError::Condition;
  switch (o.condition) {
    case m::Condition::ok:
    case m::Condition::not_finite:
      break;
    case m::Condition::mean_eccentricity:
      return {C::mean_eccentricity, o.value, std::nullopt};
    case m::Condition::mean_motion:
      return {C::mean_motion, o.value * m::xpdotp, std::nullopt};
    case m::Condition::perturbed_eccentricity:
      return {C::perturbed_eccentricity, o.value, std::nullopt};
    case m::Condition::semi_latus_rectum:
      return {C::semi_latus_rectum, o.value * m::earth_radius_km, std::nullopt};
    case m::Condition::decayed:
      return {C::decayed, o.value, std::nullopt};
  }
  // Also reached by any condition value outside the listed enumerators.
  return {C::not_finite, 0, std::nullopt};
}

}  // namespace

std::string PropagationError::reason() const {
  switch (condition) {
    case Condition::mean_eccentricity:
      return fmt::format(
          "mean eccentricity out of range: {:.9g} (drag and secular terms have taken it outside "
          "-0.001 up to below 1)",
          value);
    case Condition::mean_motion:
      return fmt::format("mean motion fell to zero or below: {:.9g} rev/day", value);
    case Condition::perturbed_eccentricity:
      return fmt::format(
          "perturbed eccentricity out of range: {:.9g} (lunar-solar terms took it outside 0 to 1)",
          value);
    case Condition::semi_latus_rectum:
      return fmt::format("semi-latus rectum fell below zero: {:.9g} km", value);
    case Condition::decayed:
      return fmt::format(
          "satellite has decayed: orbit radius {:.3f} km is less than the Earth's radius of {} km",
          value, m::earth_radius_km);
    case Condition::not_finite:
      return "propagation broke down: the computed state is not a finite number";
    case Condition::time_not_finite:
      return "time since epoch is not a finite number";
    case Condition::too_far_from_epoch:
      return "time is too far from the epoch of the elements";
  }
  return "propagation failed";
}

std::string PropagationError::describe() const {
  if (!instant) {
    return reason();
  }
  return "propagation failed at " + format_utc_display(*instant) + ": " + reason();
}

// refuse prefixes every reason with the set's NORAD id and an optional phrase, giving messages
// such as "cannot propagate NORAD 12345 at its epoch: ...".
Result<Sgp4> Sgp4::create(const Elements& e) {
  const auto refuse = [&](const std::string& why, const char* when = "") {
    return fail(fmt::format("cannot propagate NORAD {}{}: {}", e.norad_cat_id, when, why));
  };
  // Checked in this order, so only the first non-finite member is named. The epoch is not among
  // them.
  const std::pair<const char*, double> members[] = {
      {"MEAN_MOTION_DOT", e.mean_motion_dot},
      {"MEAN_MOTION_DDOT", e.mean_motion_ddot},
      {"BSTAR", e.bstar},
      {"INCLINATION", e.inclination},
      {"RA_OF_ASC_NODE", e.ra_of_asc_node},
      {"ECCENTRICITY", e.eccentricity},
      {"ARG_OF_PERICENTER", e.arg_of_pericenter},
      {"MEAN_ANOMALY", e.mean_anomaly},
      {"MEAN_MOTION", e.mean_motion},
  };
  for (const auto& [name, value] : members) {
    if (!std::isfinite(value)) {
      return refuse(fmt::format("{} is not a finite number", name));
    }
  }
  // Outside these the initialisation itself has no meaning (roots of negative numbers).
  if (!(e.eccentricity >= -0.001 && e.eccentricity < 1.0)) {
    return refuse(
        fmt::format("mean eccentricity out of range: {:.9g} (must be from -0.001 up to "
                    "below 1)",
                    e.eccentricity));
  }
  // Written as a negated test, like the one above, so that it also refuses a value that compares
  // false.
  if (!(e.mean_motion > 0.0)) {
    return refuse(fmt::format("mean motion out of range: {:.9g} rev/day (must be above zero)",
                              e.mean_motion));
  }

  m::InitInput in;
  in.epoch_days = m::epoch_days_since_1950(e.epoch);
  in.bstar = e.bstar;
  in.ecco = e.eccentricity;
  in.argpo = e.arg_of_pericenter * m::deg_to_rad;
  in.inclo = e.inclination * m::deg_to_rad;
  in.mo = e.mean_anomaly * m::deg_to_rad;
  in.nodeo = e.ra_of_asc_node * m::deg_to_rad;
  // Converts rev/day to the model's rad/min; error_of's mean_motion case undoes this for display.
  in.no_kozai = e.mean_motion / m::xpdotp;

  // The private default constructor means every Sgp4 comes from create, and so has passed the
  // checks and the epoch propagation.
  Sgp4 p;
  p.epoch_ = e.epoch;
  p.norad_id_ = e.norad_cat_id;
  m::initialise(in, p.model_);
  double r[3];
  double v[3];
  // A propagation at zero minutes catches sets that initialise but cannot produce a state. Its
  // reason is reported with " at its epoch" appended to the id.
  const m::Outcome at_epoch = m::propagate(p.model_, 0.0, r, v);
  if (at_epoch.condition != m::Condition::ok) {
    return refuse(error_of(at_epoch).reason(), " at its epoch");
  }
  return p;
}

PropagationResult<TemeState> Sgp4::propagate_minutes(double tsince_min) const {
  using Failure = tl::unexpected<PropagationError>;
  // A non-finite time is refused before the model runs. The value records the time, and instant
  // stays empty.
  if (!std::isfinite(tsince_min)) {
    return Failure(
        PropagationError{PropagationError::Condition::time_not_finite, tsince_min, std::nullopt});
  }
  TemeState s;
  const m::Outcome o =
      m::propagate(model_, tsince_min, s.position_km.data(), s.velocity_km_s.data());
  if (o.condition != m::Condition::ok) {
    return Failure(error_of(o));
  }
  return s;
}

PropagationResult<TemeState> Sgp4::propagate(UtcTime t) const {
  // If the distance from epoch to t does not fit, the error is too_far_from_epoch, with value 0
  // and the instant set.
  const auto since = checked_between(epoch_, t);
  if (!since) {
    return tl::unexpected(PropagationError{PropagationError::Condition::too_far_from_epoch, 0, t});
  }
  // Integer division truncates toward zero, as the whole milliseconds must.
  auto state = propagate_minutes(static_cast<double>(since->count() / 1'000'000) / 60000.0);
  if (!state) {
    // propagate_minutes leaves instant empty; it is filled here so that describe can name the time
    // asked for.
    state.error().instant = t;
  }
  return state;
}

// ao is in Earth radii, so for example ao 1.1 and ecco 0.01 give 1.089 times earth_radius_km.
double Sgp4::perigee_radius_km() const {
  return model_.ao * (1.0 - model_.ecco) * m::earth_radius_km;
}

double Sgp4::apogee_radius_km() const {
  return model_.ao * (1.0 + model_.ecco) * m::earth_radius_km;
}

}  // namespace tarnwick
