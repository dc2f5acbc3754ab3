#include "orbits/pass_details.hpp"

#include <algorithm>
#include <vector>

#include "common/time_text.hpp"
#include "orbits/observer.hpp"
#include "orbits/sgp4.hpp"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds scan_step = 10s;
constexpr nanoseconds open_pass_limit = 3h;
constexpr nanoseconds golden_tolerance = 1ms;
constexpr int crossing_halvings = 24;

class Looker {
 public:
  Looker(const Sgp4& sgp4, const GroundStation& station) : sgp4_(sgp4), observer_(station) {}

  Result<orbits_detail::Topocentric> at(UtcTime t) const {
    auto state = sgp4_.propagate(t);
    if (!state) {
      return fail(state.error().describe());
    }
    return observer_.look(state->position_km, t);
  }

 private:
  const Sgp4& sgp4_;
  orbits_detail::Observer observer_;
};

// Golden-section search for the highest elevation in [lo, hi]; elevation
// is unimodal over the short bracket around the best scan sample.
Result<UtcTime> golden_max(const Looker& look, UtcTime lo, UtcTime hi) {
  constexpr double inv_phi = 0.6180339887498949;
  auto inner = [&](UtcTime a, UtcTime b, double f) {
    return a + nanoseconds(static_cast<std::int64_t>(static_cast<double>((b - a).count()) * f));
  };
  UtcTime c = inner(lo, hi, 1 - inv_phi);
  UtcTime d = inner(lo, hi, inv_phi);
  auto fc = look.at(c);
  auto fd = look.at(d);
  while (hi - lo > golden_tolerance) {
    if (!fc || !fd) {
      return fail(!fc ? fc.error() : fd.error());
    }
    if (fc->el_deg >= fd->el_deg) {
      hi = d;
      d = c;
      fd = fc;
      c = inner(lo, hi, 1 - inv_phi);
      fc = look.at(c);
    } else {
      lo = c;
      c = d;
      fc = fd;
      d = inner(lo, hi, inv_phi);
      fd = look.at(d);
    }
  }
  return lo + (hi - lo) / 2;
}

// The rise before `aos` of a satellite that is up at `aos`, searched back
// at most the open-pass limit; none when it was not up then.
Result<std::optional<UtcTime>> rise_before(const Looker& look, UtcTime aos) {
  auto here = look.at(aos);
  if (!here) {
    return fail(here.error());
  }
  if (here->el_deg < 0) {
    return std::optional<UtcTime>();
  }
  UtcTime hi = aos;
  while (aos - hi < open_pass_limit) {
    const UtcTime lo = hi - 15s;
    auto s = look.at(lo);
    if (!s) {
      return std::optional<UtcTime>();
    }
    if (s->el_deg < 0) {
      UtcTime below = lo;
      UtcTime up = hi;
      for (int i = 0; i < crossing_halvings; ++i) {
        const UtcTime mid = below + (up - below) / 2;
        auto m = look.at(mid);
        if (m && m->el_deg >= 0) {
          up = mid;
        } else {
          below = mid;
        }
      }
      // A pass that rises within the first instants of the search starts at
      // its own AOS; only a real earlier rise is worth telling.
      if (aos - up < 1s) {
        return std::optional<UtcTime>();
      }
      return std::optional<UtcTime>(up);
    }
    hi = lo;
  }
  return std::optional<UtcTime>();
}

}  // namespace

Result<PassDetails> pass_details(const GroundStation& station, const Elements& elements,
                                 UtcTime aos, std::optional<UtcTime> los) {
  auto sgp4 = Sgp4::create(elements);
  if (!sgp4) {
    return fail(sgp4.error());
  }
  const Looker look(*sgp4, station);
  const UtcTime end = los && *los > aos ? *los : aos + open_pass_limit;

  auto first = look.at(aos);
  if (!first) {
    return fail(first.error());
  }
  PassDetails d;
  d.aos_az_deg = first->az_deg;

  // Scan for the best sample, then refine between its neighbours.
  std::vector<UtcTime> times{aos};
  std::vector<double> elevations{first->el_deg};
  for (UtcTime t = aos; t < end;) {
    const UtcTime tn = end - t > scan_step ? t + scan_step : end;
    auto s = look.at(tn);
    if (!s) {
      return fail(s.error());
    }
    times.push_back(tn);
    elevations.push_back(s->el_deg);
    t = tn;
    // Without a LOS, the pass ends where the satellite sets.
    if (!los && s->el_deg < 0) {
      break;
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < elevations.size(); ++i) {
    if (elevations[i] > elevations[best]) {
      best = i;
    }
  }
  const UtcTime best_t = times[best];
  const double best_el = elevations[best];
  const UtcTime before_best = times[best == 0 ? 0 : best - 1];
  const UtcTime after_best = times[std::min(best + 1, times.size() - 1)];
  auto peak_t = golden_max(look, before_best, after_best);
  if (!peak_t) {
    return fail(peak_t.error());
  }
  auto peak = look.at(*peak_t);
  if (!peak) {
    return fail(peak.error());
  }
  if (peak->el_deg >= best_el) {
    d.max_el_deg = peak->el_deg;
    d.max_az_deg = peak->az_deg;
    d.max_time = *peak_t;
  } else {
    auto s = look.at(best_t);
    d.max_el_deg = best_el;
    d.max_az_deg = s ? s->az_deg : peak->az_deg;
    d.max_time = best_t;
  }

  if (los) {
    auto end_look = look.at(*los);
    if (!end_look) {
      return fail(end_look.error());
    }
    d.los_az_deg = end_look->az_deg;
  }
  auto rise = rise_before(look, aos);
  if (!rise) {
    return fail(rise.error());
  }
  d.rise_time = *rise;
  return d;
}

}  // namespace tarnwick
