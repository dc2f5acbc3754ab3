// Station commands against the real server over real WebSockets.
//
// The element cache holds one set for each curated satellite and 12,000
// sets with the mix of the active catalogue, all with epochs of the last
// three days, over a stored ground station.
//
// - curated_passes: a `get_passes` round trip over the next 24 hours with
//   the empty selection, which predicts for the curated satellites.
//   Target: under 200 ms per call.
// - core_version_during_passes: session A asks `get_passes` with the 12,000
//   sets selected; while its answer is out, session B sends `core_version`
//   round trips back to back. B's latencies are the counters (median, p99,
//   max, how many, how many over 20 ms), A's call is the time, with the
//   size of its answer.
//   Target: every `core_version` under 20 ms.
// - core_version_idle: the same `core_version` round trips with nothing
//   else running, for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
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
#include "catalogue/curated.hpp"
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
constexpr std::uint64_t first_catalogue_id = 70000;  // above every curated id
constexpr int loaded_calls = 3;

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

// Low orbits for the curated satellites, as amateur satellites fly.
std::vector<Elements> curated_element_sets(UtcTime around) {
  testing::Random r(34);
  std::vector<Elements> out;
  for (const auto& entry : curated_satellites()) {
    Elements e;
    e.object_name = entry.name;
    e.object_id = "2020-001A";
    e.norad_cat_id = entry.norad_id;
    e.element_set_no = 999;
    e.rev_at_epoch = static_cast<std::uint64_t>(r.below(60000));
    e.epoch = around - std::chrono::seconds(static_cast<std::int64_t>(r.uniform(0, 2 * 86400.0)));
    static constexpr double inclinations[] = {97.5, 97.7, 98.2, 51.64, 64.9, 43.0};
    e.inclination = inclinations[r.below(6)] + r.uniform(-0.1, 0.1);
    e.mean_motion = r.uniform(14.6, 15.55);
    e.eccentricity = r.uniform(0.0003, 0.004);
    e.bstar = r.uniform(5e-5, 6e-4);
    e.mean_motion_dot = r.uniform(1e-6, 5e-5);
    e.ra_of_asc_node = r.uniform(0, 360);
    e.arg_of_pericenter = r.uniform(0, 360);
    e.mean_anomaly = r.uniform(0, 360);
    out.push_back(std::move(e));
  }
  return out;
}

// The server, its stored station and element cache, and three sessions.
struct Bench {
  bench::TarnwickServer server;
  Client setup{server.port()};
  Client a{server.port()};
  Client b{server.port()};
  std::vector<std::uint64_t> catalogue_ids;

  Bench() {
    setup.call(
        "set_ground_station",
        {{"station", {{"name", "bench"}, {"lat_deg", 52.21}, {"lon_deg", 0.09}, {"alt_m", 24.0}}}});
    const UtcTime now = utc_now();
    TleCache cache{now - std::chrono::hours(2), curated_element_sets(now)};
    auto catalogue = testing::realistic_element_sets(catalogue_sets, 77, now);
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      catalogue[i].norad_cat_id = first_catalogue_id + i;
      catalogue_ids.push_back(catalogue[i].norad_cat_id);
    }
    cache.elements.insert(cache.elements.end(), catalogue.begin(), catalogue.end());
    if (auto saved = save_tle_cache(cache); !saved) {
      throw std::runtime_error("cannot write the element cache: " + saved.error());
    }
    const json info = setup.call("get_tle_cache_info", json::object());
    if (info.at("count") != cache.elements.size()) {
      throw std::runtime_error("the server reads another cache: " + info.dump());
    }
  }

  void select(const std::vector<std::uint64_t>& ids) {
    setup.call("set_selected_satellites", {{"noradIds", ids}});
  }
};

Bench* shared = nullptr;

const json day_of_passes = {{"hours", 24}, {"minMaxElevationDeg", 0}};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

void latency_counters(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["b_count"] = static_cast<double>(ms.size());
  state.counters["b_median_ms"] = percentile(ms, 0.5);
  state.counters["b_p99_ms"] = percentile(ms, 0.99);
  state.counters["b_max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
  state.counters["b_over_20ms"] =
      static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double x) { return x >= 20.0; }));
}

// Round trip of one `core_version` on session B.
double core_version_ms(Client& b, std::uint64_t n) {
  const std::string id = "b" + std::to_string(n);
  const auto t0 = Clock::now();
  b.send(id, "core_version", json::object());
  const std::string text = b.answer(id);
  const auto t1 = Clock::now();
  if (text.rfind(R"({"id":")" + id + R"(","ok":true,)", 0) != 0) {
    throw std::runtime_error("core_version failed: " + text);
  }
  return ms_between(t0, t1);
}

void BM_curated_passes(benchmark::State& state) {
  std::size_t passes = 0;
  try {
    shared->select({});
    std::uint64_t n = 0;
    for (auto _ : state) {
      const std::string id = "p" + std::to_string(++n);
      const auto t0 = Clock::now();
      shared->a.send(id, "get_passes", day_of_passes);
      const std::string text = shared->a.answer(id);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
      passes = Client::result_of(text).size();
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["passes"] = static_cast<double>(passes);
}

void BM_core_version_during_passes(benchmark::State& state) {
  std::vector<double> latencies;
  std::size_t passes = 0;
  double answer_mb = 0;
  try {
    shared->select(shared->catalogue_ids);
    std::uint64_t n = 0;
    for (auto _ : state) {
      const std::string id = "big" + std::to_string(++n);
      std::atomic<bool> answered = false;
      std::string text;
      std::exception_ptr fault;
      const auto t0 = Clock::now();
      Clock::time_point t1;
      shared->a.send(id, "get_passes", day_of_passes);
      std::thread reader([&] {
        try {
          text = shared->a.answer(id);
        } catch (...) {
          fault = std::current_exception();
        }
        t1 = Clock::now();
        answered = true;
      });
      std::uint64_t k = 0;
      try {
        while (!answered) {
          latencies.push_back(core_version_ms(shared->b, ++k));
        }
      } catch (...) {
        reader.join();
        throw;
      }
      reader.join();
      if (fault) {
        std::rethrow_exception(fault);
      }
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      passes = Client::result_of(text).size();
      answer_mb = static_cast<double>(text.size()) / 1e6;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["passes"] = static_cast<double>(passes);
  state.counters["answer_mb"] = answer_mb;
  latency_counters(state, latencies);
}

void BM_core_version_idle(benchmark::State& state) {
  std::vector<double> latencies;
  try {
    std::uint64_t k = 0;
    for (auto _ : state) {
      const double ms = core_version_ms(shared->b, ++k);
      state.SetIterationTime(ms / 1000.0);
      latencies.push_back(ms);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  latency_counters(state, latencies);
}

BENCHMARK(BM_curated_passes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_core_version_during_passes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(loaded_calls);
BENCHMARK(BM_core_version_idle)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  Bench bench;
  shared = &bench;
  benchmark::RunSpecifiedBenchmarks();
  shared = nullptr;
  benchmark::Shutdown();
  return 0;
}
