#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "orbits/observer.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;
using orbits_detail::Observer;
using std::chrono::nanoseconds;

constexpr nanoseconds search_step = 15s;
constexpr int refinement_halvings = 20;

struct Sample {
  double el_deg;
  std::array<double, 3> earth_fixed_km;
  TemeState state;
};

// Samples of one set. The propagator looks only at whole milliseconds since
// the epoch, and the last halvings of a crossing refinement fall within one
// millisecond, so the last few propagations are kept by their millisecond.
class Sampler {
 public:
  Sampler(const Sgp4& sgp4, const Observer& observer) : sgp4_(sgp4), observer_(observer) {}

  std::optional<Sample> at(UtcTime t) {
    const TemeState* state = propagate(t);
    if (state == nullptr) {
      return std::nullopt;
    }
    Sample s{0, {}, *state};
    s.el_deg = observer_.elevation_deg(state->position_km, t, s.earth_fixed_km);
    return s;
  }

 private:
  struct Kept {
    std::int64_t ms = std::numeric_limits<std::int64_t>::min();
    std::optional<TemeState> state;
  };

  const TemeState* propagate(UtcTime t) {
    const auto since = checked_between(sgp4_.epoch(), t);
    const std::int64_t ms =
        since ? since->count() / 1'000'000 : std::numeric_limits<std::int64_t>::min();
    if (since) {
      for (const auto& k : kept_) {
        if (k.ms == ms) {
          return k.state ? &*k.state : nullptr;
        }
      }
    }
    Kept& slot = kept_[next_++ % kept_.size()];
    auto r = sgp4_.propagate(t);
    slot.ms = ms;
    slot.state = r ? std::optional<TemeState>(*r) : std::nullopt;
    return slot.state ? &*slot.state : nullptr;
  }

  const Sgp4& sgp4_;
  const Observer& observer_;
  std::array<Kept, 4> kept_{};
  std::size_t next_ = 0;
};

// The horizon crossing between lo and hi: the first instant found at or
// above the horizon for a rise, the first below it for a set.
UtcTime refine_crossing(Sampler& sampler, UtcTime lo, UtcTime hi, bool rising) {
  for (int i = 0; i < refinement_halvings; ++i) {
    const UtcTime mid = lo + (hi - lo) / 2;
    auto s = sampler.at(mid);
    if (!s) {
      (rising ? lo : hi) = mid;
      continue;
    }
    const bool up = s->el_deg >= 0;
    if (rising == up) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const std::array<double, 3>& a) {
  return std::sqrt(dot(a, a));
}

// A conservative bound on how fast a satellite can approach the station's
// visibility cone, so that samples which provably lie below the horizon need
// not be propagated.
//
// A point p is above the horizon plane exactly when |p| cos(psi) >= d, psi
// being the angle between p and the station's up direction u (both fixed to
// the Earth) and d the plane's distance from the Earth's centre along u.
// While |p| <= r_max that needs psi <= psi_max = acos(d / r_max). The
// direction of p turns at most at h / r^2 (h the orbital angular momentum)
// plus the sidereal rate; with r >= r_min and h <= sqrt(mu p_max) (p the
// semi-latus rectum), psi changes by at most omega = sqrt(mu p_max) / r_min^2
// + sidereal rate per second. So from a sample at psi > psi_max the satellite
// stays below the horizon for at least (psi - psi_max) / omega seconds.
//
// r_min, r_max and p_max come from the mean orbit with margins for the
// propagator's periodic terms, drag and lunar-solar terms, widened with the
// window's length. Every propagated sample checks that it meets them; a set
// whose sample does not is searched again without skipping.
class HorizonBound {
 public:
  static std::optional<HorizonBound> make(const Sgp4& sgp4, const Observer& observer,
                                          nanoseconds window) {
    const double perigee = sgp4.perigee_radius_km();
    const double apogee = sgp4.apogee_radius_km();
    const double d = observer.horizon_distance_km();
    const double days = std::max(std::chrono::duration<double>(window).count() / 86400.0, 0.0);
    const double slack = 0.02 + 0.01 * days;
    HorizonBound b;
    b.up_ = observer.up();
    b.r_min_ = (1.0 - slack) * perigee - 20.0;
    b.r_max_ = (1.0 + slack) * apogee + 20.0;
    const double p = 2.0 * perigee * apogee / (perigee + apogee);
    b.h_max_ = std::sqrt(mu_km3_s2 * ((1.0 + slack) * p + 20.0));
    if (!(b.r_min_ > 0) || !std::isfinite(b.r_max_) || !std::isfinite(b.h_max_) || !(d > 0)) {
      return std::nullopt;
    }
    b.omega_ = b.h_max_ / (b.r_min_ * b.r_min_) + 1.01 * sidereal_rate_rad_s;
    b.psi_max_ = std::acos(std::min(1.0, d / b.r_max_));
    return b;
  }

  // Whether a propagated state meets the bound's assumptions.
  bool holds(const TemeState& s) const {
    const auto& r = s.position_km;
    const auto& v = s.velocity_km_s;
    const double radius = norm(r);
    const std::array<double, 3> h = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                                     r[0] * v[1] - r[1] * v[0]};
    return radius >= r_min_ && radius <= r_max_ && norm(h) <= h_max_;
  }

  // How long from a sample at `earth_fixed` the satellite surely stays below
  // the horizon (zero when it may not).
  nanoseconds below_for(const std::array<double, 3>& earth_fixed) const {
    const double cos_psi = std::clamp(dot(earth_fixed, up_) / norm(earth_fixed), -1.0, 1.0);
    const double margin = std::acos(cos_psi) - psi_max_ - angle_guard_rad;
    if (!(margin > 0)) {
      return nanoseconds(0);
    }
    return nanoseconds(static_cast<std::int64_t>(margin / omega_ * 1e9));
  }

 private:
  // Earth's gravitational parameter as the propagator has it (WGS-84).
  static constexpr double mu_km3_s2 = 398600.5;
  static constexpr double sidereal_rate_rad_s = 360.98564736629 * orbits_detail::deg / 86400.0;
  // Keeps rounding in the elevation far from deciding a skipped sample.
  static constexpr double angle_guard_rad = 1e-5;

  std::array<double, 3> up_{};
  double r_min_ = 0;
  double r_max_ = 0;
  double h_max_ = 0;
  double omega_ = 0;
  double psi_max_ = 0;
};

std::uint64_t orbit_number(const Elements& e, UtcTime aos) {
  const auto since = checked_between(e.epoch, aos);
  if (!since) {
    return e.rev_at_epoch;
  }
  const double minutes = static_cast<double>(since->count() / 1'000'000) / 60000.0;
  const double revolutions = std::floor(minutes / (1440.0 / e.mean_motion));
  if (!(revolutions > 0)) {
    return e.rev_at_epoch;
  }
  constexpr double limit = 18446744073709551615.0;
  const std::uint64_t whole =
      revolutions >= limit ? UINT64_MAX : static_cast<std::uint64_t>(revolutions);
  std::uint64_t sum = 0;
  return __builtin_add_overflow(whole, e.rev_at_epoch, &sum) ? UINT64_MAX : sum;
}

// The passes of one set, in time order; nothing when a propagated sample
// breaks the assumptions of `bound` (search again without it).
std::optional<std::vector<Pass>> search_set(const Elements& e, const Sgp4& sgp4,
                                            const Observer& observer, UtcTime start, UtcTime end,
                                            const HorizonBound* bound) {
  std::vector<Pass> passes;
  Sampler sampler(sgp4, observer);
  auto first = sampler.at(start);
  if (!first) {
    return passes;
  }
  if (bound != nullptr && !bound->holds(first->state)) {
    return std::nullopt;
  }
  const std::string name =
      e.object_name ? *e.object_name : "NORAD " + std::to_string(e.norad_cat_id);
  auto emit = [&](UtcTime aos, std::optional<UtcTime> los, double max_el, UtcTime max_t) {
    passes.push_back(Pass{name, e.norad_cat_id, orbit_number(e, aos), aos, los, max_el, max_t});
  };

  bool visible = first->el_deg >= 0;
  UtcTime aos = start;
  double max_el = first->el_deg;
  UtcTime max_t = start;
  // Samples before this instant lie below the horizon for certain.
  UtcTime below_until = start;
  if (bound != nullptr && !visible) {
    below_until = saturating_add(start, bound->below_for(first->earth_fixed_km));
  }

  UtcTime t = start;
  while (t < end) {
    const UtcTime tn = end - t > search_step ? t + search_step : end;
    if (tn < below_until) {
      t = tn;
      continue;
    }
    auto s = sampler.at(tn);
    if (!s) {
      t = tn;
      continue;
    }
    if (bound != nullptr && !bound->holds(s->state)) {
      return std::nullopt;
    }
    const double el = s->el_deg;
    if (el >= 0 && !visible) {
      aos = refine_crossing(sampler, t, tn, true);
      max_el = el;
      max_t = tn;
      visible = true;
    } else if (visible) {
      if (el > max_el) {
        max_el = el;
        max_t = tn;
      }
      if (el < 0) {
        emit(aos, refine_crossing(sampler, t, tn, false), max_el, max_t);
        visible = false;
      }
    }
    if (bound != nullptr && !visible) {
      below_until = saturating_add(tn, bound->below_for(s->earth_fixed_km));
    }
    t = tn;
  }
  if (visible) {
    emit(aos, std::nullopt, max_el, max_t);
  }
  return passes;
}

std::vector<Pass> passes_of(const Elements& e, const Observer& observer, UtcTime start, UtcTime end,
                            bool skip_below_horizon) {
  auto sgp4 = Sgp4::create(e);
  if (!sgp4) {
    return {};
  }
  if (skip_below_horizon) {
    if (auto bound = HorizonBound::make(*sgp4, observer, end - start)) {
      if (auto passes = search_set(e, *sgp4, observer, start, end, &*bound)) {
        return std::move(*passes);
      }
    }
  }
  return search_set(e, *sgp4, observer, start, end, nullptr).value_or(std::vector<Pass>{});
}

// The end of the window, or nothing when it is not representable. A window
// that is not a number counts as empty; so does a negative one, whose end
// before the start lets no step run.
std::optional<UtcTime> window_end(UtcTime start, double hours) {
  if (!(hours > 0)) {
    return start;
  }
  const double ms = std::trunc(hours * 3'600'000.0);
  if (!(ms < 9.2e12)) {  // beyond any nanosecond time point
    return std::nullopt;
  }
  return checked_add(start, std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

// Runs `work` for every index below `count`: on the calling thread and on up
// to `helpers` shares posted through `post`. A share that starts after the
// caller has closed the list does nothing, so the caller never waits for one
// that has not started (its pool may be busy with callers like this one).
void share_out(std::size_t count, unsigned helpers, const std::function<void(std::size_t)>& work,
               const std::function<void(std::function<void()>)>& post) {
  struct Shared {
    const std::function<void(std::size_t)>* work;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    unsigned running = 0;

    void take() {
      for (std::size_t i = next++; i < count; i = next++) {
        (*work)(i);
      }
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->work = &work;
  shared->count = count;
  for (unsigned k = 0; k < helpers; ++k) {
    post([shared] {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->closed) {
          return;
        }
        ++shared->running;
      }
      shared->take();
      std::lock_guard lock(shared->mutex);
      if (--shared->running == 0) {
        shared->idle.notify_all();
      }
    });
  }
  shared->take();
  std::unique_lock lock(shared->mutex);
  shared->closed = true;
  shared->idle.wait(lock, [&] { return shared->running == 0; });
}

}  // namespace

Result<std::vector<Pass>> predict_passes(const GroundStation& station,
                                         std::span<const Elements> elements, UtcTime start,
                                         double hours, double min_max_elevation_deg,
                                         const PassSearchOptions& options) {
  const auto end = window_end(start, hours);
  if (!end) {
    return fail(fmt::format(
        "a pass window of {} hours is too long: its end lies beyond the supported time range",
        hours));
  }
  const Observer observer(station);
  std::vector<std::vector<Pass>> per_set(elements.size());
  auto search = [&](std::size_t i) {
    per_set[i] = passes_of(elements[i], observer, start, *end, options.skip_samples_below_horizon);
  };

  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  threads = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), elements.size()));
  if (threads <= 1) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      search(i);
    }
  } else if (options.post_share) {
    share_out(elements.size(), threads - 1, search, options.post_share);
  } else {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i = next++; i < elements.size(); i = next++) {
        search(i);
      }
    };
    std::vector<std::jthread> helpers;
    for (unsigned k = 1; k < threads; ++k) {
      helpers.emplace_back(worker);
    }
    worker();
  }

  std::vector<Pass> passes;
  for (auto& set_passes : per_set) {
    for (auto& p : set_passes) {
      if (p.max_elevation_deg >= min_max_elevation_deg) {
        passes.push_back(std::move(p));
      }
    }
  }
  std::stable_sort(passes.begin(), passes.end(),
                   [](const Pass& a, const Pass& b) { return a.aos_time < b.aos_time; });
  return passes;
}

}  // namespace tarnwick
