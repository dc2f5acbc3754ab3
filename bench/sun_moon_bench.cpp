// Sun and Moon positions for a station: each alone, the pair as get_sun_moon
// computes it, and the library's series alone as the floor under them.
// Every iteration moves on by one second: libnova returns its last result
// again for a repeated date, which would measure nothing.

#include <benchmark/benchmark.h>
#include <erfa.h>
#include <libnova/earth.h>

#include <chrono>

#include "orbits/sun_moon.hpp"

namespace {

using namespace std::chrono;
using tarnwick::GroundStation;
using tarnwick::UtcTime;

const GroundStation station = [] {
  GroundStation g;
  g.lat_deg = 52.2;
  g.lon_deg = 0.12;
  g.alt_m = 20.0;
  return g;
}();

const UtcTime start = UtcTime{sys_days{year{2024} / 4 / 8}} + hours{18};

void BM_sun_position(benchmark::State& state) {
  UtcTime t = start;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwick::sun_position(station, t));
    t += seconds{1};
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sun_position);

void BM_moon_position(benchmark::State& state) {
  UtcTime t = start;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwick::moon_position(station, t));
    t += seconds{1};
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_moon_position);

// Target: under 50 us for the pair.
void BM_sun_and_moon(benchmark::State& state) {
  UtcTime t = start;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwick::sun_position(station, t));
    benchmark::DoNotOptimize(tarnwick::moon_position(station, t));
    t += seconds{1};
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sun_and_moon);

void BM_library_earth_vsop87(benchmark::State& state) {
  double jde = 2460409.25;
  ln_helio_posn earth{};
  for (auto _ : state) {
    ln_get_earth_helio_coords(jde, &earth);
    benchmark::DoNotOptimize(earth);
    jde += 1.0 / 86400.0;
  }
}
BENCHMARK(BM_library_earth_vsop87);

void BM_library_moon98(benchmark::State& state) {
  double t = 2460409.25 - 2451545.0;
  double pv[2][3];
  for (auto _ : state) {
    eraMoon98(2451545.0, t, pv);
    benchmark::DoNotOptimize(pv);
    t += 1.0 / 86400.0;
  }
}
BENCHMARK(BM_library_moon98);

}  // namespace
