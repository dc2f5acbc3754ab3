// `get_target_doppler` against the real server over real WebSockets, with
// an element cache of 12,000 sets and the target among them.
//
// - doppler_round_trips: back-to-back round trips on one session; the rate
//   is items per second of wall-clock time.
// - doppler_p99_with_20_tabs: the same round trips while 20 other sessions
//   each ask once a second, as 20 open tabs do during a pass. Counters: the
//   measured session's median, p99 and max. Target: p99 under 2 ms.
// - doppler_first_call_after_refresh: the first call after the cache file
//   changed, which parses it again.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "../tests/core/orbits/orbit_test_support.hpp"
#include "bench_server.hpp"
#include "common/time_text.hpp"
#include "orbits/tle_cache.hpp"

namespace {

using namespace tarnwick;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t catalogue_sets = 12000;
constexpr std::uint64_t first_id = 70000;
constexpr int other_tabs = 20;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A blocking WebSocket client on its own connection: one request at a time.
class Client {
 public:
  explicit Client(unsigned short port) : ws_(ioc_) {
    auto& socket = ws_.next_layer();
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    ws_.read_message_max(std::uint64_t{1} << 30);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    ws_.text(true);
  }
  ~Client() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  void send(const std::string& id, std::string_view cmd, const json& args) {
    const std::string text = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
    ws_.write(net::buffer(text));
  }

  // The answer to `id`, unparsed; events that come first are passed over.
  std::string answer(const std::string& id) {
    const std::string prefix_ok = R"({"id":)" + json(id).dump() + ",";
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      std::string text = beast::buffers_to_string(buffer_.data());
      if (text.rfind(prefix_ok, 0) == 0 || text.rfind(R"({"error":)", 0) == 0) {
        return text;
      }
    }
  }

  // A command's result; throws with the answer when it failed.
  json call(std::string_view cmd, const json& args) {
    const std::string id = std::to_string(++next_id_);
    send(id, cmd, args);
    return result_of(answer(id));
  }

  static json result_of(const std::string& answer) {
    auto reply = json::parse(answer);
    if (reply.value("ok", false) != true) {
      throw std::runtime_error("command failed: " + answer.substr(0, 300));
    }
    return reply["result"];
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::uint64_t next_id_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

const json doppler_args = {{"downlinkNominalHz", 435.3e6}, {"uplinkNominalHz", 145.9e6}};

struct Bench {
  bench::TarnwickServer server;
  Client setup{server.port()};
  Client a{server.port()};
  TleCache cache;

  Bench() {
    setup.call(
        "set_ground_station",
        {{"station", {{"name", "bench"}, {"lat_deg", 52.21}, {"lon_deg", 0.09}, {"alt_m", 24.0}}}});
    const UtcTime now = utc_now();
    cache = TleCache{now - std::chrono::hours(2),
                     testing::realistic_element_sets(catalogue_sets, 77, now)};
    for (std::size_t i = 0; i < cache.elements.size(); ++i) {
      cache.elements[i].norad_cat_id = first_id + i;
    }
    if (auto saved = save_tle_cache(cache); !saved) {
      throw std::runtime_error("cannot write the element cache: " + saved.error());
    }
    // The target is the last set, so a scan of the cache would be the worst.
    setup.call("set_mission_status", {{"mission", "BENCH"},
                                      {"mode", "FM"},
                                      {"noradId", first_id + catalogue_sets - 1},
                                      {"aosTime", format_rfc3339_utc(now)}});
    if (setup.call("get_target_doppler", doppler_args).is_null()) {
      throw std::runtime_error("the target has no Doppler");
    }
  }
};

Bench* shared = nullptr;

double doppler_ms(Client& c, std::uint64_t n) {
  const std::string id = "d" + std::to_string(n);
  const auto t0 = Clock::now();
  c.send(id, "get_target_doppler", doppler_args);
  const std::string text = c.answer(id);
  const auto t1 = Clock::now();
  if (Client::result_of(text).is_null()) {
    throw std::runtime_error("null Doppler");
  }
  return ms_between(t0, t1);
}

void latency_counters(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["b_count"] = static_cast<double>(ms.size());
  state.counters["b_median_ms"] = percentile(ms, 0.5);
  state.counters["b_p99_ms"] = percentile(ms, 0.99);
  state.counters["b_max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
}

void BM_doppler_round_trips(benchmark::State& state) {
  std::vector<double> ms;
  try {
    std::uint64_t n = 0;
    for (auto _ : state) {
      ms.push_back(doppler_ms(shared->a, ++n));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  latency_counters(state, ms);
}

void BM_doppler_p99_with_20_tabs(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> tab_calls{0};
  std::vector<std::thread> tabs;
  std::vector<double> ms;
  try {
    for (int i = 0; i < other_tabs; ++i) {
      tabs.emplace_back([&, i] {
        try {
          Client tab(shared->server.port());
          // Spread over the second, as tabs opened at different times are.
          std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
          std::uint64_t n = 0;
          while (!stop.load()) {
            doppler_ms(tab, ++n);
            ++tab_calls;
            for (int k = 0; k < 100 && !stop.load(); ++k) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
        } catch (const std::exception&) {
          stop.store(true);
        }
      });
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
      ms.push_back(doppler_ms(shared->a, ++n));
      // A tab's pace too, so the measured session does not crowd the others.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  stop.store(true);
  for (auto& t : tabs) {
    t.join();
  }
  latency_counters(state, ms);
  state.counters["tab_calls"] = static_cast<double>(tab_calls.load());
}

void BM_doppler_first_call_after_refresh(benchmark::State& state) {
  try {
    std::uint64_t n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      if (auto saved = save_tle_cache(shared->cache); !saved) {
        throw std::runtime_error(saved.error());
      }
      state.ResumeTiming();
      doppler_ms(shared->a, ++n);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Wall-clock time: the client waits for the server, so the CPU time of this
// thread would overstate the rate several times.
BENCHMARK(BM_doppler_round_trips)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_doppler_p99_with_20_tabs)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_doppler_first_call_after_refresh)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  shared = &bench;
  benchmark::RunSpecifiedBenchmarks();
  shared = nullptr;
  benchmark::Shutdown();
  return 0;
}
