// The process entry: the server thread, the browser-opening thread, and the
// main thread, which keeps the process alive (and, in a graphical session,
// will carry the tray).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/startup.hpp"
#include "commands/build_info.hpp"
#include "http/access.hpp"
#include "platform/open_url.hpp"

namespace {

void print_help() {
  std::printf(
      "Usage: tarnwick [--headless] [--help] [--version]\n"
      "\n"
      "Tarnwick, the station server of an amateur-radio satellite ground station.\n"
      "Serves the browser interface and its WebSocket commands.\n"
      "\n"
      "  --headless  do not open a browser (also the case without DISPLAY/WAYLAND_DISPLAY)\n"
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

  std::thread(tarnwick::run_server_thread).detach();

  const bool graphical = !headless && tarnwick::platform::has_graphical_session();
  if (graphical) {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto address =
          tarnwick::listen_address(std::getenv("TARNWICK_PORT"), std::getenv("TARNWICK_BIND"));
      if (address) {
        tarnwick::platform::open_in_browser(tarnwick::interface_url(*address));
      }
    }).detach();
  }

  // Nothing else runs on the main thread yet: it only keeps the process
  // alive until it is ended.
  for (;;) {
    pause();
  }
}
