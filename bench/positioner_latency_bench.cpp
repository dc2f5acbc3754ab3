// Latencies at the rotator's wire while a track session steps a G-5500
// (simulated on a pseudo-terminal) and 50 other WebSocket sessions keep
// sending requests to the same server:
//
// - E-STOP: from writing the `set_drive_state` "disabled" request to the
//   "A" and then the "E" line arriving at the controller. Target p99 < 50 ms.
// - Track step: from the instant a pointing is computed for (the session's
//   clock reading of that step) to its "W" line arriving at the controller.
//   Target p99 < 10 ms.
//
// Each E-STOP round starts a fresh session on a pass under way (step 1 s),
// lets it step for a while, then presses E-STOP. The figures are printed at
// the end with both sides of each comparison (measured and target).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_server.hpp"
#include "common/time_text.hpp"
#include "gs232b_simulator.hpp"
#include "orbits/tle_cache.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The system clock, remembering its last reading: the instant the latest
// pointing was computed for.
class RecordingClock final : public tarnwick::SessionClock {
 public:
  tarnwick::UtcTime now() const override {
    auto t = tarnwick::utc_now();
    last_.store(t.time_since_epoch().count());
    return t;
  }
  net::awaitable<void> sleep_for(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    auto clock = tarnwick::system_session_clock();
    auto sleep = clock->sleep_for(d, stop);
    co_await std::move(sleep);
  }
  std::int64_t last_ns() const { return last_.load(); }

 private:
  mutable std::atomic<std::int64_t> last_{0};
};

class Control {
 public:
  explicit Control(unsigned short port) : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    ws_.text(true);
  }
  void send(const std::string& id, const std::string& cmd, const Json& args) {
    ws_.write(net::buffer(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
  }
  Json wait(const std::string& id) {
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      auto j = Json::parse(beast::buffers_to_string(buffer.data()));
      if (j.value("id", "") == id) {
        if (j["ok"] != true) {
          throw std::runtime_error(id + ": " + j.dump());
        }
        return j["result"];
      }
    }
  }
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const std::string id = "c" + std::to_string(++next_);
    send(id, cmd, args);
    return wait(id);
  }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  int next_ = 0;
};

// Sessions that each keep one request outstanding until stopped.
class Load {
 public:
  Load(unsigned short port, int sessions) {
    for (int i = 0; i < sessions; ++i) {
      net::co_spawn(net::make_strand(ioc_), run(port), net::detached);
    }
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Load() {
    stop_ = true;
    thread_.join();
  }
  std::int64_t requests() const { return requests_.load(); }

 private:
  net::awaitable<void> run(unsigned short port) {
    websocket::stream<beast::tcp_stream> ws(co_await net::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", net::use_awaitable);
    ws.text(true);
    const std::string request = R"({"id":"l","cmd":"get_track_session_status"})";
    beast::flat_buffer buffer;
    while (!stop_) {
      co_await ws.async_write(net::buffer(request), net::use_awaitable);
      // Events come in between; read until the answer.
      for (;;) {
        buffer.clear();
        co_await ws.async_read(buffer, net::use_awaitable);
        if (beast::buffers_to_string(buffer.data()).find(R"("id":"l")") != std::string::npos) {
          break;
        }
      }
      ++requests_;
    }
    auto [ec] =
        co_await ws.async_close(websocket::close_code::normal, net::as_tuple(net::use_awaitable));
    (void)ec;
  }

  net::io_context ioc_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> requests_{0};
  std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_PositionerLatencyUnderLoad(benchmark::State& state) {
  auto clock = std::make_shared<RecordingClock>();
  auto motion = std::make_shared<tarnwick::MotionOptions>();
  motion->clock = clock;
  tarnwick::bench::TarnwickServer server(motion);
  auto controller = tarnwick::sim::Gs232bSimulator::start({}).value();

  std::mutex mutex;
  std::vector<double> step_ms;
  std::optional<Clock::time_point> a_at;
  std::optional<Clock::time_point> e_at;
  std::atomic<bool> counting_steps{false};
  controller->on_line([&](const tarnwick::sim::WireLine& line) {
    const auto now_ns = tarnwick::utc_now().time_since_epoch().count();
    std::lock_guard lock(mutex);
    if (line.text == "A") {
      a_at = line.at;
    } else if (line.text == "E") {
      e_at = line.at;
    } else if (line.text[0] == 'W' && counting_steps) {
      step_ms.push_back(static_cast<double>(now_ns - clock->last_ns()) / 1e6);
    }
  });

  // A low orbit with its epoch now; the station sees a pass under way at
  // whatever elevation: every step is computed and sent all the same.
  tarnwick::Elements e;
  e.norad_cat_id = 90001;
  e.epoch = tarnwick::utc_now();
  e.inclination = 51.6;
  e.mean_motion = 15.5;
  if (!tarnwick::save_tle_cache(tarnwick::TleCache{e.epoch, {e}})) {
    state.SkipWithError("could not write the element cache");
    return;
  }
  Control control(server.port());
  control.call(
      "set_rotator_config",
      {{"config", {{"kind", "g5500"}, {"port", controller->link_path()}, {"baud_rate", 9600}}}});
  control.call("positioner_connect");
  control.call("set_mission_status", {{"mission", "BENCH"},
                                      {"mode", "FM"},
                                      {"noradId", 90001},
                                      {"aosTime", tarnwick::format_rfc3339_utc(e.epoch)}});
  Load load(server.port(), 50);

  std::vector<double> a_ms;
  std::vector<double> e_ms;
  std::mt19937 random(7);
  constexpr int rounds = 60;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "round %d\r", round);
      control.call("set_drive_state", {{"driveState", "enabled"}});
      counting_steps = true;
      control.call("start_track_session", {{"prePassLeadSeconds", 0}, {"trackStepSeconds", 1}});
      // Somewhere within the session's stepping, not in step with it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200 + random() % 1000));
      counting_steps = false;
      {
        std::lock_guard lock(mutex);
        a_at.reset();
        e_at.reset();
      }
      const auto pressed = Clock::now();
      control.send("estop", "set_drive_state", {{"driveState", "disabled"}});
      control.wait("estop");
      // The answer comes when the stops are written; the controller reads
      // them a moment later.
      for (int i = 0; i < 1000; ++i) {
        {
          std::lock_guard lock(mutex);
          if (a_at && e_at) {
            break;
          }
        }
        std::this_thread::sleep_for(1ms);
      }
      std::lock_guard lock(mutex);
      if (!a_at || !e_at) {
        state.SkipWithError("E-STOP did not reach the wire");
        return;
      }
      a_ms.push_back(std::chrono::duration<double, std::milli>(*a_at - pressed).count());
      e_ms.push_back(std::chrono::duration<double, std::milli>(*e_at - pressed).count());
    }
  }
  controller->on_line({});
  std::vector<double> steps;
  {
    std::lock_guard lock(mutex);
    steps = step_ms;
  }
  state.counters["estop_A_p50_ms"] = percentile(a_ms, 0.5);
  state.counters["estop_E_p50_ms"] = percentile(e_ms, 0.5);
  state.counters["estop_E_p99_ms"] = percentile(e_ms, 0.99);
  state.counters["step_p50_ms"] = percentile(steps, 0.5);
  state.counters["step_p99_ms"] = percentile(steps, 0.99);
  state.counters["load_requests"] = static_cast<double>(load.requests());
  std::printf(
      "\nE-STOP, request to wire (%zu presses): A p50 %.2f ms p99 %.2f ms; E p50 %.2f ms, "
      "p99 %.2f ms, max %.2f ms (target p99 < 50 ms)\n"
      "Track step, computed instant to W on the wire (%zu steps): p50 %.2f ms, p99 %.2f ms, "
      "max %.2f ms (target p99 < 10 ms)\n"
      "Load: %lld requests from 50 other sessions meanwhile\n",
      a_ms.size(), percentile(a_ms, 0.5), percentile(a_ms, 0.99), percentile(e_ms, 0.5),
      percentile(e_ms, 0.99), percentile(e_ms, 1.0), steps.size(), percentile(steps, 0.5),
      percentile(steps, 0.99), percentile(steps, 1.0), static_cast<long long>(load.requests()));
  std::fflush(stdout);
}
BENCHMARK(BM_PositionerLatencyUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
