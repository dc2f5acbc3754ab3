#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/environment.hpp"
#include "app/motion_options.hpp"
#include "common/result.hpp"
#include "state/station_state.hpp"

namespace tarnwick {

struct ServerOptions {
  std::filesystem::path frontend_dir;
  std::shared_ptr<StationState> state;
  // This machine's own host name, accepted in Host headers of loopback peers.
  std::string hostname;
  // Null in the station: the defaults (see MotionOptions).
  std::shared_ptr<const MotionOptions> motion;
  // Opens the Bluetooth LE central a Brantle is found through; tests put
  // an in-memory one here.
  CentralSource central{};
  // Connections open at once (WebSocket sessions included), from one peer
  // address and in all; past either, a new connection is answered 503 and
  // closed.
  std::size_t max_connections_per_peer = 64;
  std::size_t max_connections = 512;
  // What an element refresh runs with; empty means the defaults.
  RefreshOptionsSource refresh{};
};

// The HTTP listener: access gate, /ws, /api/log and the static files.
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& ioc, boost::asio::thread_pool& blocking,
             ServerOptions options);
  ~HttpServer();

  // Binds the listener; answers the bound address (the real port when 0 was
  // asked for) or the operating system's error text.
  Result<boost::asio::ip::tcp::endpoint> bind(const boost::asio::ip::tcp::endpoint& endpoint);

  // Accepts connections on the runtime until the process ends.
  void start();

  // For a clean end of the process, from any thread: stops accepting and
  // closes every open WebSocket with "going away". Answers whether every
  // session ended within `timeout`.
  bool shut_down(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick
