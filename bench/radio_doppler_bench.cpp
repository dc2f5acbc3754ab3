// One Doppler update (`radio_update_doppler`'s work: a transmit-state query
// plus the retunes of the satellite layout, Main and Sub or VFO A and B)
// against each simulated radio on a pseudo-terminal, which passes bytes
// without a baud-rate delay. The measured round trip is therefore the
// station's own share (driver, serial layer, runtime) plus the simulator's;
// the wire floor is the same exchange's bytes at 19,200 baud (10 bits a
// byte). Target: the own share's p99 below 2 ms. Both sides are printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ic9700_sim/ic9700_simulator.hpp"
#include "radio/radio.hpp"
#include "ts2000_sim/ts2000_simulator.hpp"

namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double wire_baud = 19'200;
constexpr double target_p99_ms = 2.0;

class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
  }
  ~Runtime() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }
  template <class T>
  T run(net::awaitable<T> op) {
    std::optional<T> out;
    net::co_spawn(
        ioc_, [&]() -> net::awaitable<void> { out.emplace(co_await std::move(op)); },
        net::use_future)
        .get();
    return std::move(*out);
  }

 private:
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> guard_ = net::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
};

// Bytes both ways, counted from the simulator's wire log ("<< " / ">> ").
struct WireCount {
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> on{true};  // only while the bytes of one update are counted
  bool hex = false;
  void add(const std::string& line) {
    if (!on) {
      return;
    }
    const std::size_t n = line.size() - 3;
    bytes += hex ? (n + 1) / 3 : n;
  }
};

void report(const char* name, std::vector<double> samples_ms, std::size_t wire_bytes) {
  std::sort(samples_ms.begin(), samples_ms.end());
  auto at = [&](double q) {
    return samples_ms[std::min(
        samples_ms.size() - 1,
        static_cast<std::size_t>(q * static_cast<double>(samples_ms.size())))];
  };
  const double floor_ms = static_cast<double>(wire_bytes) * 10.0 / wire_baud * 1000.0;
  std::printf(
      "%s: %zu updates; wire floor at 19200 baud: %zu bytes = %.2f ms; own share over the "
      "wire: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 < %.1f ms); estimated total "
      "p99 %.2f ms\n",
      name, samples_ms.size(), wire_bytes, floor_ms, at(0.5), at(0.99), samples_ms.back(),
      target_p99_ms, floor_ms + at(0.99));
}

template <class Sim>
void doppler_round_trip(benchmark::State& state, const char* name, tarnwick::RadioConfig config,
                        Sim& sim, WireCount& count) {
  Runtime rt;
  auto radio = rt.run(tarnwick::connect_radio(config));
  if (!radio) {
    state.SkipWithError(radio.error().c_str());
    return;
  }
  const std::uint64_t rx = 435'800'000, tx = 145'900'000;
  // One update to count its bytes; sets are not confirmed on the TS-2000, so
  // let the last ones arrive before reading the count.
  count.bytes = 0;
  (void)rt.run(radio->update_doppler(rx, tx));
  std::this_thread::sleep_for(50ms);
  const std::size_t wire_bytes = count.bytes;
  count.on = false;

  std::vector<double> samples;
  std::uint64_t step = 0;
  for (auto _ : state) {
    ++step;
    const auto t0 = Clock::now();
    auto done = rt.run(radio->update_doppler(rx + step % 1000, tx - step % 1000));
    const auto t1 = Clock::now();
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (!samples.empty()) {
    report(name, std::move(samples), wire_bytes);
  }
  (void)sim;
}

void BM_ic9700_update_doppler(benchmark::State& state) {
  WireCount count;
  count.hex = true;
  tarnwick::sim::Ic9700Simulator::Options options;
  options.wire_log = [&count](const std::string& l) { count.add(l); };
  tarnwick::sim::Ic9700Simulator sim(options);
  if (!sim.dial_sub(1'296'000'000)) {
    state.SkipWithError("could not move Sub");
    return;
  }
  doppler_round_trip(state, "IC-9700", {tarnwick::RadioKind::ic9700, sim.link_path(), 19'200, 0xA2},
                     sim, count);
}

void BM_ts2000_update_doppler(benchmark::State& state) {
  WireCount count;
  tarnwick::sim::Ts2000Simulator::Options options;
  options.wire_log = [&count](const std::string& l) { count.add(l); };
  tarnwick::sim::Ts2000Simulator sim(options);
  doppler_round_trip(state, "TS-2000", {tarnwick::RadioKind::ts2000, sim.link_path(), 19'200, 0},
                     sim, count);
}

}  // namespace

BENCHMARK(BM_ic9700_update_doppler)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ts2000_update_doppler)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
