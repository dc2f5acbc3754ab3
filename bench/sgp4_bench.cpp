// Propagations per second as the pass search uses them: 15-second steps through a day-long
// window that starts a day after the epoch of the elements.

#include <benchmark/benchmark.h>

#include "orbits/sgp4.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono;

// A fixed epoch with a sub-second part, so every propagation starts from the same elements on
// every run.
const UtcTime epoch = sys_days{2024y / 6 / 1} + 6h + 13min + 37s + 632864us;

// Node and mean anomaly are the same for every orbit. Only the shape, the inclination, the
// argument of pericentre and bstar vary.
Elements elements(double n_rev_day, double ecc, double incl_deg, double argp_deg, double bstar) {
  Elements e;
  e.norad_cat_id = 1;
  e.epoch = epoch;
  e.mean_motion = n_rev_day;
  e.eccentricity = ecc;
  e.inclination = incl_deg;
  e.arg_of_pericenter = argp_deg;
  e.ra_of_asc_node = 247.4627;
  e.mean_anomaly = 325.0288;
  e.bstar = bstar;
  return e;
}

const Elements leo = elements(15.50103472, 0.0006703, 51.6416, 130.536, 3.4e-4);
const Elements geo = elements(1.00273, 0.0002, 0.05, 100.0, 0.0);
const Elements molniya = elements(2.0056, 0.74, 63.4, 270.0, 1e-4);
const Elements gps = elements(2.00561, 0.005, 55.0, 40.0, 0.0);

// The propagator is built once, outside the loop, and .value() throws if the elements are
// rejected. Each iteration is one propagation. t steps by 15 s and wraps at the end of the day,
// which is 86400 / 15 = 5760 distinct instants.
void propagate(benchmark::State& state, const Elements& e) {
  const Sgp4 sgp4 = Sgp4::create(e).value();
  const UtcTime start = epoch + days{1};
  const UtcTime end = start + days{1};
  UtcTime t = start;
  for (auto _ : state) {
    auto s = sgp4.propagate(t);
    benchmark::DoNotOptimize(s);
    t += 15s;
    if (t >= end) {
      t = start;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Times construction alone, with a fresh create on every iteration; the result is kept from being
// optimised away.
void create(benchmark::State& state, const Elements& e) {
  for (auto _ : state) {
    auto p = Sgp4::create(e);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(propagate, leo, leo);
BENCHMARK_CAPTURE(propagate, geo_24h_resonance, geo);
BENCHMARK_CAPTURE(propagate, molniya_12h_resonance, molniya);
BENCHMARK_CAPTURE(propagate, gps_deep_space, gps);
BENCHMARK_CAPTURE(create, leo, leo);
BENCHMARK_CAPTURE(create, geo_24h_resonance, geo);
BENCHMARK_CAPTURE(create, molniya_12h_resonance, molniya);

}  // namespace
}  // namespace tarnwick
