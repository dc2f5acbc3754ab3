#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"
#include "orbits/sgp4_model.hpp"

namespace tarnwick {

// Position and velocity in the true-equator, mean-equinox frame of the element set.
struct TemeState {
  std::array<double, 3> position_km;
  std::array<double, 3> velocity_km_s;
};

// Why a propagation gave no state. The model's conditions carry the value
// that tripped them; the message is composed where it is shown.
struct PropagationError {
  enum class Condition {
    mean_eccentricity,       // value: the mean eccentricity
    mean_motion,             // value: the mean motion, rev/day
    perturbed_eccentricity,  // value: the eccentricity with lunar-solar terms
    semi_latus_rectum,       // value: the semi-latus rectum, km
    decayed,                 // value: the orbit radius, km
    not_finite,              // the computed state is not a finite number
    time_not_finite,         // the time since the epoch is not a finite number
    too_far_from_epoch,      // the instant's distance from the epoch does not fit
  };

  Condition condition;
  double value = 0;
  // The instant asked for; none when the time was given in minutes since
  // the epoch.
  std::optional<UtcTime> instant;

  // The condition and its value in plain words ("satellite has decayed: ...").
  std::string reason() const;
  // "propagation failed at <instant>: <reason>" (the reason alone without
  // an instant).
  std::string describe() const;
};

template <class T>
using PropagationResult = tl::expected<T, PropagationError>;

// SGP4/SDP4 propagator of one element set (WGS-84, improved initialisation). Initialised once;
// propagation is const, allocation-free and safe to call from several threads.
class Sgp4 {
 public:
  // Refuses element sets the model cannot propagate, with the reason in plain words.
  static Result<Sgp4> create(const Elements& e);

  // Minutes since the epoch of the elements.
  PropagationResult<TemeState> propagate_minutes(double tsince_min) const;
  // Time since epoch as whole milliseconds (truncated toward zero) divided by 60000.
  PropagationResult<TemeState> propagate(UtcTime t) const;

  UtcTime epoch() const { return epoch_; }
  // Mean motion recovered from the element set's (Kozai) mean motion, rad/min.
  double mean_motion_rad_min() const { return model_.no_unkozai; }
  // Radii of perigee and apogee of the mean orbit at epoch, km from the Earth's centre. Drag and
  // lunar-solar terms move them afterwards.
  double perigee_radius_km() const;
  double apogee_radius_km() const;
  bool is_deep_space() const { return model_.method == sgp4_model::Method::deep_space; }

 private:
  Sgp4() = default;

  UtcTime epoch_{};
  std::uint64_t norad_id_ = 0;
  sgp4_model::Model model_;
};

}  // namespace tarnwick
