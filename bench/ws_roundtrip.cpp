// WebSocket round trips per second for `core_version`, with 1 and with 50
// concurrent sessions, against the real server and against a bare Beast echo
// server built here as the reference. Both servers run in this process with
// the runtime shape of the real one (an io_context run by
// max(2, hardware_concurrency) threads); the clients run on their own thread
// and io_context, and the same client code drives both servers with the same
// request text. The benchmarks run in rounds, alternating between the two
// servers, so load from elsewhere on the machine falls on both; the summary
// at the end gives each side's median and the ratio.
//
// Target: Tarnwick reaches at least 70% of the echo server's round trips per
// second at each session count.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_server.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr auto tuple_awaitable = net::as_tuple(net::use_awaitable);

const std::string request_text = R"({"id":"1","cmd":"core_version"})";
constexpr int rounds = 9;
constexpr double min_time_s = 0.5;

using tarnwick::bench::Runtime;
using tarnwick::bench::server_threads;
using tarnwick::bench::TarnwickServer;

// The reference: every text frame is answered with the same frame, one
// coroutine and one strand per connection.
class EchoServer {
 public:
  EchoServer() : runtime_(server_threads()), acceptor_(runtime_.ioc()) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    net::co_spawn(runtime_.ioc(), accept_loop(), net::detached);
  }
  ~EchoServer() { runtime_.stop(); }
  unsigned short port() const { return port_; }

 private:
  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] =
          co_await acceptor_.async_accept(net::make_strand(runtime_.ioc()), tuple_awaitable);
      if (ec) {
        co_return;
      }
      auto ex = socket.get_executor();
      net::co_spawn(ex, session(std::move(socket)), net::detached);
    }
  }

  static net::awaitable<void> session(tcp::socket socket) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [accept_ec] = co_await ws.async_accept(tuple_awaitable);
    if (accept_ec) {
      co_return;
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
      if (ec) {
        co_return;
      }
      ws.text(ws.got_text());
      auto [wec, wn] = co_await ws.async_write(buffer.data(), tuple_awaitable);
      if (wec) {
        co_return;
      }
      buffer.consume(buffer.size());
    }
  }

  Runtime runtime_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
};

// `sessions` WebSocket clients of one server, on the client runtime. A batch
// is a number of round trips shared out among the sessions as they go: each
// session sends the request, waits for its answer, checks it and takes the
// next one, so every session has one request outstanding at a time.
class ClientPool {
 public:
  ClientPool(net::io_context& ioc, unsigned short port, std::size_t sessions) {
    for (std::size_t i = 0; i < sessions; ++i) {
      clients_.push_back(std::make_unique<Client>(net::make_strand(ioc)));
    }
    std::vector<std::future<void>> connected;
    for (auto& c : clients_) {
      connected.push_back(net::co_spawn(c->ws.get_executor(), connect(*c, port), net::use_future));
    }
    for (auto& f : connected) {
      f.get();
    }
    // The first answer, read and checked in full, is what every later
    // answer must equal byte for byte.
    auto first =
        net::co_spawn(clients_[0]->ws.get_executor(), exchange(*clients_[0]), net::use_future)
            .get();
    // The echo answers the request itself; the server answers with "ok".
    auto reply = nlohmann::json::parse(first);
    if (reply.value("id", "") != "1" || (reply.contains("ok") && reply["ok"] != true)) {
      throw std::runtime_error("unexpected first answer: " + first);
    }
    expected_ = first;
  }

  ~ClientPool() {
    std::vector<std::future<void>> closed;
    for (auto& c : clients_) {
      closed.push_back(net::co_spawn(c->ws.get_executor(), close(*c), net::use_future));
    }
    for (auto& f : closed) {
      f.wait();
    }
  }

  // Runs `total` round trips; answers the first fault, if any.
  std::optional<std::string> run_batch(std::int64_t total) {
    tickets_ = total;
    running_ = static_cast<int>(clients_.size());
    fault_.clear();
    done_ = std::promise<void>();
    auto finished = done_.get_future();
    for (auto& c : clients_) {
      net::co_spawn(c->ws.get_executor(), run(*c), net::detached);
    }
    finished.wait();
    if (!fault_.empty()) {
      return fault_;
    }
    return std::nullopt;
  }

 private:
  struct Client {
    explicit Client(net::any_io_executor ex) : ws(ex) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
  };

  static net::awaitable<void> connect(Client& c, unsigned short port) {
    auto& socket = beast::get_lowest_layer(c.ws);
    co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                                  net::use_awaitable);
    socket.socket().set_option(tcp::no_delay(true));
    co_await c.ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", net::use_awaitable);
    c.ws.text(true);
  }

  static net::awaitable<void> close(Client& c) {
    auto [ec] = co_await c.ws.async_close(websocket::close_code::normal, tuple_awaitable);
    (void)ec;
  }

  // One round trip: the answer's text.
  static net::awaitable<std::string> exchange(Client& c) {
    co_await c.ws.async_write(net::buffer(request_text), net::use_awaitable);
    c.buffer.clear();
    co_await c.ws.async_read(c.buffer, net::use_awaitable);
    co_return beast::buffers_to_string(c.buffer.data());
  }

  net::awaitable<void> run(Client& c) {
    while (tickets_.fetch_sub(1, std::memory_order_relaxed) > 0) {
      auto [wec, wn] = co_await c.ws.async_write(net::buffer(request_text), tuple_awaitable);
      if (wec) {
        fail(wec.message());
        break;
      }
      c.buffer.clear();
      auto [rec, rn] = co_await c.ws.async_read(c.buffer, tuple_awaitable);
      if (rec) {
        fail(rec.message());
        break;
      }
      std::string_view answer(static_cast<const char*>(c.buffer.cdata().data()), c.buffer.size());
      if (!c.ws.got_text() || answer != expected_) {
        fail("unexpected answer: " + std::string(answer));
        break;
      }
    }
    if (running_.fetch_sub(1) == 1) {
      done_.set_value();
    }
  }

  // Keeps the first fault and ends the batch for every session.
  void fail(std::string fault) {
    tickets_ = 0;
    std::lock_guard lock(fault_mutex_);
    if (fault_.empty()) {
      fault_ = std::move(fault);
    }
  }

  std::vector<std::unique_ptr<Client>> clients_;
  std::string expected_;
  std::atomic<std::int64_t> tickets_ = 0;
  std::atomic<int> running_ = 0;
  std::promise<void> done_;
  std::mutex fault_mutex_;
  std::string fault_;
};

enum class Target { tarnwick, echo };

// Everything the benchmarks share; built in main before they run.
struct Bench {
  TarnwickServer tarnwick;
  EchoServer echo;
  Runtime clients{1};
  std::map<std::pair<Target, int>, std::unique_ptr<ClientPool>> pools;

  ClientPool& pool(Target target, int sessions) {
    auto& p = pools[{target, sessions}];
    if (!p) {
      const auto port = target == Target::tarnwick ? tarnwick.port() : echo.port();
      p = std::make_unique<ClientPool>(clients.ioc(), port, sessions);
    }
    return *p;
  }

  ~Bench() {
    pools.clear();  // closes the connections while both sides still run
    clients.stop();
  }
};

Bench* bench = nullptr;

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_round_trips(benchmark::State& state, Target target, int sessions) {
  ClientPool* pool = nullptr;
  try {
    pool = &bench->pool(target, sessions);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // A batch keeps every session busy for some round trips, so the ramp at
  // its start and end weighs little.
  const std::int64_t batch = 20 * sessions;
  std::int64_t done = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    if (auto fault = pool->run_batch(batch)) {
      state.SkipWithError(fault->c_str());
      break;
    }
    done += batch;
  }
  const double cpu_used = process_cpu_seconds() - cpu_start;
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  // Client and server together: a load-independent view of the cost.
  state.counters["cpu_us_per_rt"] = done > 0 ? cpu_used * 1e6 / static_cast<double>(done) : 0.0;
}

// The console output, plus each run's round trips per second kept for the
// summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const auto& run : reports) {
      auto it = run.counters.find("round_trips");
      if (run.run_type != Run::RT_Iteration || run.error_occurred || it == run.counters.end()) {
        continue;
      }
      // Reported runs hold the finished rate, kept under "tarnwick/50" and
      // the round.
      const std::string& name = run.run_name.function_name;
      const auto cut = name.find("/round:");
      rates_[name.substr(0, cut)][std::stoi(name.substr(cut + 7))] = it->second.value;
    }
  }

  // Each side's median over the rounds, their ratio, and the median of the
  // ratios of rounds where both ran (each pair back to back, so load from
  // elsewhere tends to fall on both).
  void print_summary() const {
    std::printf("\nround trips per second, median of the rounds\n");
    std::printf("%-9s %10s %10s %8s %8s\n", "sessions", "tarnwick", "echo", "ratio", "paired");
    for (int sessions : {1, 50}) {
      const auto t = rates_.find("tarnwick/" + std::to_string(sessions));
      const auto e = rates_.find("echo/" + std::to_string(sessions));
      if (t == rates_.end() || e == rates_.end()) {
        continue;
      }
      std::vector<double> ts, es, ratios;
      for (const auto& [round, rate] : t->second) {
        ts.push_back(rate);
        if (auto other = e->second.find(round); other != e->second.end()) {
          ratios.push_back(rate / other->second);
        }
      }
      for (const auto& [round, rate] : e->second) {
        es.push_back(rate);
      }
      const double tm = median(ts);
      const double em = median(es);
      std::printf("%-9d %10.0f %10.0f %7.1f%% %7.1f%%  %s\n", sessions, tm, em, 100.0 * tm / em,
                  ratios.empty() ? 0.0 : 100.0 * median(ratios),
                  tm >= 0.7 * em ? "target of 70% met" : "below the target of 70%");
    }
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  }

  std::map<std::string, std::map<int, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  for (int round = 1; round <= rounds; ++round) {
    for (int sessions : {1, 50}) {
      for (Target target : {Target::tarnwick, Target::echo}) {
        const std::string name = std::string(target == Target::tarnwick ? "tarnwick" : "echo") +
                                 "/" + std::to_string(sessions) + "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(name.c_str(), BM_round_trips, target, sessions)
            ->UseRealTime()
            ->MinTime(min_time_s)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }

  Bench shared;
  bench = &shared;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  bench = nullptr;
  benchmark::Shutdown();
  return 0;
}
