// Sun and Moon positions for a station: each alone, the pair as get_sun_moon
// computes it, and the library's series alone as the floor under them.
// Every iteration moves on by one second: libnova returns its last result
// again for a repeated date, which would measure nothing.

#include <benchmark/benchmark.h>
#include <libnova/earth.h>
#include <libnova/lunar.h>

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

// Truncation in radians: the station's 1e-5, and the full theory.
void BM_library_lunar_elp2000(benchmark::State& state) {
  const double truncation = state.range(0) == 0 ? 0.0 : 1e-5;
  double jde = 2460409.25;
  ln_rect_posn moon{};
  for (auto _ : state) {
    ln_get_lunar_geo_posn(jde, &moon, truncation);
    benchmark::DoNotOptimize(moon);
    jde += 1.0 / 86400.0;
  }
}
BENCHMARK(BM_library_lunar_elp2000)->Arg(1)->Arg(0);

}  // namespace
