// The pass search over a day: 34 selected satellites, and every active one
// (12,000 sets). Each with the default search (samples provably below the
// horizon skipped, one thread per core), one thread only, and the plain
// search that propagates every sample, on one thread per core and on one
// thread. The plain search on one thread is the one to set beside a plain
// reference search: it neither skips samples nor shares the sets out.

#include <benchmark/benchmark.h>

#include <map>

#include "../tests/core/orbits/orbit_test_support.hpp"
#include "orbits/predict.hpp"

namespace {

using namespace tarnwick;

const UtcTime start = testing::utc(2025, 3, 1, 12);
const GroundStation station{"bench", 48.15, 11.58, 520.0};

const std::vector<Elements>& sets(std::size_t count) {
  static std::map<std::size_t, std::vector<Elements>> made;
  auto& s = made[count];
  if (s.empty()) {
    s = testing::realistic_element_sets(count, 77, start);
  }
  return s;
}

void search(benchmark::State& state, PassSearchOptions options) {
  const auto& elements = sets(static_cast<std::size_t>(state.range(0)));
  std::size_t passes = 0;
  for (auto _ : state) {
    auto r = predict_passes(station, elements, start, 24.0, 0.0, options);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    passes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["passes"] = static_cast<double>(passes);
}

PassSearchOptions with(bool skip, unsigned threads) {
  PassSearchOptions o;
  o.skip_samples_below_horizon = skip;
  o.threads = threads;
  return o;
}

BENCHMARK_CAPTURE(search, default_search, with(true, 0))
    ->Arg(34)
    ->Arg(12000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(search, one_thread, with(true, 1))
    ->Arg(34)
    ->Arg(12000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(search, plain_every_sample, with(false, 0))
    ->Arg(34)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(search, plain_every_sample, with(false, 0))
    ->Arg(12000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(search, plain_one_thread, with(false, 1))
    ->Arg(34)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(search, plain_one_thread, with(false, 1))
    ->Arg(12000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
