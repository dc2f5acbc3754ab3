#pragma once

#include <array>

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

// SGP4/SDP4 propagator of one element set (WGS-84, improved initialisation). Initialised once;
// propagation is const, allocation-free and safe to call from several threads.
class Sgp4 {
 public:
  // Refuses element sets the model cannot propagate, with the reason in plain words.
  static Result<Sgp4> create(const Elements& e);

  // Minutes since the epoch of the elements.
  Result<TemeState> propagate_minutes(double tsince_min) const;
  // Time since epoch as whole milliseconds (truncated toward zero) divided by 60000.
  Result<TemeState> propagate(UtcTime t) const;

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
