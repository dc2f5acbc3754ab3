// The Brantle driver's generic request round trip over the real Bluetooth
// LE path: the driver writes through the BlueZ central, a private
// dbus-daemon carries the call to the BlueZ stand-in, and the firmware model
// behind it answers with a notification that travels back the same way. The figure
// is the driver's and the bus's share of every exchange (a real radio link
// adds its connection interval on top).

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ble/bluez_central.hpp"
#include "bluez_stand_in.hpp"
#include "brantle_firmware.hpp"
#include "positioner/brantle.hpp"
#include "private_bus.hpp"

namespace {

namespace net = boost::asio;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

struct Rig {
  Rig() {
    auto bus = sim::PrivateSystemBus::start();
    if (!bus) {
      throw std::runtime_error(bus.error());
    }
    private_bus = std::move(*bus);
    auto s = sim::BluezStandIn::start(ioc.get_executor(), private_bus->address());
    if (!s) {
      throw std::runtime_error(s.error());
    }
    stand_in = std::move(*s);
    auto* link = stand_in.get();
    firmware.emplace(ioc.get_executor(),
                     [link](std::string payload) { link->notify(std::move(payload)); });
    stand_in->on_write([this](const std::string& bytes) { firmware->write(bytes); });
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([this] { ioc.run(); });
    }
    auto central = ble::open_system_central(ioc.get_executor());
    if (!central) {
      throw std::runtime_error(central.error());
    }
    auto d = run(Brantle::connect(ioc.get_executor(), *central, std::chrono::seconds(5)));
    if (!d) {
      throw std::runtime_error(d.error());
    }
    driver = *d;
  }
  ~Rig() {
    driver.reset();
    stand_in.reset();
    work.reset();
    ioc.stop();
    for (auto& t : threads) {
      t.join();
    }
    threads.clear();
    firmware.reset();
  }
  template <class T>
  T run(net::awaitable<T> op) {
    return net::co_spawn(ioc, std::move(op), net::use_future).get();
  }

  std::unique_ptr<sim::PrivateSystemBus> private_bus;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  std::unique_ptr<sim::BluezStandIn> stand_in;
  std::optional<sim::BrantleFirmware> firmware;
  std::vector<std::thread> threads;
  std::shared_ptr<Brantle> driver;
};

void report_percentiles(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) {
    return;
  }
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.back();
}

void BM_GenericRequestRoundTrip(benchmark::State& state) {
  Rig rig;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = rig.run(rig.driver->request("VER"));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  report_percentiles(state, std::move(us));
}
BENCHMARK(BM_GenericRequestRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
