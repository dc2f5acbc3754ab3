#include "app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/environment.hpp"
#include "app/shutdown.hpp"
#include "ble/bluez_central.hpp"
#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "http/access.hpp"
#include "http/http_server.hpp"
#include "logging/setup.hpp"
#include "platform/open_url.hpp"
#include "platform/paths.hpp"
#include "settings/ground_station.hpp"
#include "state/station_state.hpp"

namespace tarnwick {

namespace fs = std::filesystem;
namespace net = boost::asio;

fs::path choose_frontend_dir(const fs::path& executable) {
  std::error_code ec;
  if (!executable.empty() && executable.has_parent_path()) {
    fs::path candidate = executable.parent_path() / "frontend";
    if (fs::is_directory(candidate, ec)) {
      return candidate;
    }
    // An install under any prefix: bin/tarnwick beside share/tarnwick.
    fs::path installed = executable.parent_path().parent_path() / "share" / "tarnwick" / "frontend";
    if (fs::is_directory(installed, ec)) {
      return installed;
    }
  }
  fs::path system_wide = "/usr/share/tarnwick/frontend";
  if (fs::is_directory(system_wide, ec)) {
    return system_wide;
  }
  return fs::path(TARNWICK_FRONTEND_FALLBACK).lexically_normal();
}

std::string interface_url(const net::ip::tcp::endpoint& listen) {
  if (listen.address().is_unspecified()) {
    return "http://127.0.0.1:" + std::to_string(listen.port());
  }
  return "http://" + endpoint_text(listen);
}

void run_server_thread() {
  setup_logging();
  // Only the debug-logging switch is taken from the stored ground station.
  set_debug_logging(load_ground_station().debug_logging);
  try {
    net::io_context ioc;
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    // File work mostly waits on the disk, so the pool is wider than the
    // cores: one long pass search must not queue every file command.
    net::thread_pool blocking(std::max(4u, 2 * threads));

    auto state = std::make_shared<StationState>();
    const fs::path frontend = choose_frontend_dir(platform::executable_path());
    // A Brantle is searched for through BlueZ on the system bus, opened at
    // each connect so that a station without Bluetooth pays nothing.
    CentralSource central =
        [ex = ioc.get_executor()]() -> net::awaitable<Result<std::shared_ptr<ble::Central>>> {
      co_return ble::open_system_central(ex);
    };
    ServerOptions options{frontend, state, platform::host_name(), nullptr, std::move(central)};
    options.refresh = [refresh = refresh_options_from_environment()] { return refresh; };
    HttpServer server(ioc, blocking, std::move(options));

    auto address = listen_address(std::getenv("TARNWICK_PORT"), std::getenv("TARNWICK_BIND"));
    if (!address) {
      std::fprintf(stderr, "invalid TARNWICK_BIND/TARNWICK_PORT: %s\n", address.error().c_str());
      return;
    }
    const std::string addr = endpoint_text(*address);
    logger_for("tarnwick_server")->info("serving {} on http://{}", frontend.string(), addr);
    std::printf("Tarnwick running at http://%s  (open this in a browser)\n", addr.c_str());
    std::fflush(stdout);

    auto bound = server.bind(*address);
    if (!bound) {
      std::fprintf(stderr, "failed to bind: %s\n", bound.error().c_str());
      return;
    }
    server.start();
    // Serving goes on until the process ends, even once the listener is
    // closed for a clean end: the server must outlive that end's steps.
    auto keep_running = net::make_work_guard(ioc);
    set_server_stop([&server](std::chrono::milliseconds timeout) { server.shut_down(timeout); });

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) {
      workers.emplace_back([&ioc] { ioc.run(); });
    }
    ioc.run();
    for (auto& w : workers) {
      w.join();
    }
    set_server_stop({});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server error: %s\n", e.what());
  }
}

}  // namespace tarnwick
