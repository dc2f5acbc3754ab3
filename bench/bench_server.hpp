#pragma once

// The real server started in the benchmark's own process, with the runtime
// shape of the process (an io_context run by max(2, hardware_concurrency)
// threads beside a blocking pool of as many) and its settings, element
// cache and logs in a temporary home.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/http_server.hpp"
#include "logging/setup.hpp"
#include "state/station_state.hpp"

namespace tarnwick::bench {

inline unsigned server_threads() {
  return std::max(2u, std::thread::hardware_concurrency());
}

inline std::filesystem::path make_temp_dir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

// An io_context served by `n` threads until stop().
class Runtime {
 public:
  explicit Runtime(unsigned n) : guard_(boost::asio::make_work_guard(ioc_)) {
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
  }
  ~Runtime() { stop(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& ioc() { return ioc_; }
  void stop() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
    threads_.clear();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The server as the process runs it, listening on a free loopback port.
// XDG_CONFIG_HOME and XDG_CACHE_HOME point into the temporary home from
// construction on, so the settings and cache functions of the core write
// where the server reads.
class TarnwickServer {
 public:
  // `motion` as the test server takes it: a clock under the track sessions.
  explicit TarnwickServer(std::shared_ptr<const MotionOptions> motion = nullptr)
      : home_(make_temp_dir("tarnwick-bench-home")),
        frontend_(make_temp_dir("tarnwick-bench-frontend")) {
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setup_logging();
    std::ofstream(frontend_ / "index.html") << "<!doctype html><title>Tarnwick</title>";
    const unsigned threads = server_threads();
    blocking_.emplace(threads);
    runtime_.emplace(threads);
    server_.emplace(
        runtime_->ioc(), *blocking_,
        ServerOptions{frontend_, std::make_shared<StationState>(), "benchhost", std::move(motion)});
    namespace ip = boost::asio::ip;
    auto bound = server_->bind(ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    if (!bound) {
      throw std::runtime_error("bind failed: " + bound.error());
    }
    port_ = bound->port();
    server_->start();
  }
  ~TarnwickServer() {
    runtime_->stop();
    blocking_->join();
    server_.reset();
    runtime_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    std::filesystem::remove_all(frontend_, ignored);
  }
  TarnwickServer(const TarnwickServer&) = delete;
  TarnwickServer& operator=(const TarnwickServer&) = delete;

  unsigned short port() const { return port_; }

 private:
  std::filesystem::path home_;
  std::filesystem::path frontend_;
  std::optional<boost::asio::thread_pool> blocking_;
  std::optional<Runtime> runtime_;
  std::optional<HttpServer> server_;
  unsigned short port_ = 0;
};

}  // namespace tarnwick::bench
