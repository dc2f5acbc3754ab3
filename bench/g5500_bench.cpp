// The G-5500 driver's wire latency against the simulated controller on a
// pseudo-terminal: a position query's round trip, and a goto from the call
// to its line arriving at the controller (the driver's share of a track
// step's latency).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "gs232b_simulator.hpp"
#include "positioner/positioner.hpp"

namespace {

namespace net = boost::asio;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// Starts the simulator, lets two threads run the io_context, then connects the positioner through
// run(). Members are destroyed in reverse order, so the simulator outlives the positioner and the
// runtime threads.
struct Rig {
  Rig() {
    auto s = sim::Gs232bSimulator::start({});
    if (!s) {
      throw std::runtime_error(s.error());
    }
    simulator = std::move(*s);
    // The threads must be running before run() is called: run() blocks on the future, and nothing
    // else would drive the coroutine.
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([this] { ioc.run(); });
    }
    // Blocks until the connect finishes, waiting at most 15 s as the call's argument gives.
    auto p = run(connect_positioner({RotatorKind::g5500, simulator->link_path(), 115200},
                                    std::chrono::seconds(15)));
    if (!p) {
      throw std::runtime_error(p.error());
    }
    positioner.emplace(*p);
  }
  ~Rig() {
    // The positioner goes first, while the threads still run. Resetting the work guard then lets
    // run() return once the queue drains.
    positioner.reset();
    work.reset();
    ioc.stop();
    for (auto& t : threads) {
      t.join();
    }
  }
  template <class T>
  T run(net::awaitable<T> op) {
    // The result is held in an optional, so T needs no default constructor. The lambda can capture
    // op by reference because .get() waits for the coroutine to finish.
    std::optional<T> out;
    net::co_spawn(
        ioc, [&]() -> net::awaitable<void> { out.emplace(co_await std::move(op)); },
        net::use_future)
        .get();
    return std::move(*out);
  }

  std::unique_ptr<sim::Gs232bSimulator> simulator;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  std::vector<std::thread> threads;
  std::optional<Positioner> positioner;
};

void report_percentiles(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) {
    return;
  }
  std::sort(us.begin(), us.end());
  // Takes the q-th sample by truncated index, clamped to the last one. With 500 samples, p99 is
  // index 495 and p50 is index 250.
  const auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.back();
}

void BM_PositionQueryRoundTrip(benchmark::State& state) {
  Rig rig;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = rig.run(rig.positioner->axis_status(Axis::az));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  report_percentiles(state, std::move(us));
}
BENCHMARK(BM_PositionQueryRoundTrip)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_GotoCallToControllerLine(benchmark::State& state) {
  Rig rig;
  std::vector<double> us;
  int step = 0;
  for (auto _ : state) {
    // Cleared so that front() below is this goto's own line and not an earlier one.
    rig.simulator->clear_received();
    const auto t0 = Clock::now();
    // The azimuth cycles through 0 to 359 at a fixed elevation of 10, so consecutive gotos always
    // target different positions.
    auto r = rig.run(rig.positioner->goto_azel(step % 360, 10));
    if (!r || !rig.simulator->wait_for_received(1, std::chrono::seconds(1))) {
      state.SkipWithError("goto did not reach the controller");
      break;
    }
    // Measured from the call to the time the simulator stamped the line on arrival, not to the
    // moment goto_azel returns.
    us.push_back(
        std::chrono::duration<double, std::micro>(rig.simulator->received().front().at - t0)
            .count());
    ++step;
  }
  report_percentiles(state, std::move(us));
}
BENCHMARK(BM_GotoCallToControllerLine)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
