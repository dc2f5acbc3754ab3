// The process entry: the server thread, the browser-opening thread, and the
// main thread, which carries the tray in a graphical session and otherwise
// only keeps the process alive.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string_view>
#include <thread>

#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "commands/build_info.hpp"
#include "http/access.hpp"
#include "platform/open_url.hpp"
#include "tray/tray.hpp"

namespace {

void print_help() {
  std::printf(
      "Usage: tarnwick [--headless] [--help] [--version]\n"
      "\n"
      "Tarnwick, the station server of an amateur-radio satellite ground station.\n"
      "Serves the browser interface and its WebSocket commands.\n"
      "\n"
      "  --headless  no tray icon and no browser (also the case without DISPLAY/WAYLAND_DISPLAY)\n"
      "  --help      show this text and exit\n"
      "  --version   show the version and exit\n"
      "\n"
      "Environment:\n"
      "  TARNWICK_PORT           listen port (default 7878)\n"
      "  TARNWICK_BIND           listen address (default 0.0.0.0; IPv6 in brackets, [::1])\n"
      "  TARNWICK_CELESTRAK_URL  element service base URL (default https://celestrak.org)\n"
      "  XDG_CONFIG_HOME         settings live in $XDG_CONFIG_HOME/tarnwick\n"
      "  XDG_CACHE_HOME          element cache and logs live in $XDG_CACHE_HOME/tarnwick\n");
}

// Opens the interface in the default browser; nothing happens when the
// environment does not form a listen address.
void open_interface() {
  auto address =
      tarnwick::listen_address(std::getenv("TARNWICK_PORT"), std::getenv("TARNWICK_BIND"));
  if (address) {
    tarnwick::platform::open_in_browser(tarnwick::interface_url(*address));
  }
}

// Without a tray the server is all there is: when it cannot start or stops,
// the process ends with 1, so that a service manager can restart it.
[[noreturn]] void run_alone(const char* why, std::future<void>& server_ended) {
  std::fprintf(stderr, "tarnwick: %s: no tray and no browser, the server runs alone\n", why);
  std::fflush(stderr);
  server_ended.wait();
  if (tarnwick::clean_end_begun()) {
    // The server stopped because it was asked to; the clean end finishes.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  tarnwick::end_process(1);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      const auto& info = tarnwick::build_info();
      std::printf("tarnwick %s (%s%s, built %s)\n", info.version.c_str(), info.git_hash.c_str(),
                  info.git_dirty ? ", modified" : "", info.build_time.c_str());
      return 0;
    }
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    std::fprintf(stderr, "tarnwick: unknown option %s (see --help)\n", argv[i]);
    return 2;
  }

  tarnwick::start_signal_handling();
  std::promise<void> server_stopped;
  std::future<void> server_ended = server_stopped.get_future();
  std::thread([stopped = std::move(server_stopped)]() mutable {
    tarnwick::run_server_thread();
    stopped.set_value();
  }).detach();

  if (headless) {
    run_alone("--headless", server_ended);
  }
  if (!tarnwick::platform::has_graphical_session()) {
    run_alone("no graphical session (DISPLAY and WAYLAND_DISPLAY are unset)", server_ended);
  }
  if (auto toolkit = tarnwick::tray::init_toolkit(); !toolkit) {
    run_alone(toolkit.error().c_str(), server_ended);
  }

  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    open_interface();
  }).detach();

  const tarnwick::tray::Actions actions{open_interface, [] { tarnwick::end_process(0); }};
  if (auto tray = tarnwick::tray::run(actions, tarnwick::tray::bundled_icon()); !tray) {
    std::fprintf(stderr, "%s\n", tray.error().c_str());
    tarnwick::end_process(1);
  }
  tarnwick::end_process(0);
}
