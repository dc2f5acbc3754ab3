// tarnwick-brantle-sim: the Brantle for trying the station without one. A
// stand-in for BlueZ joins a D-Bus (one of its own with --private-bus) and
// offers a peripheral advertising as "Brantle" among decoys, with the
// positioner's firmware behind its Nordic UART Service. Point the station
// at that bus with DBUS_SYSTEM_BUS_ADDRESS. What crosses the link goes to
// standard output; control lines come from standard input ("help").

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "bluez_stand_in.hpp"
#include "brantle_firmware.hpp"
#include "private_bus.hpp"
#include "pty_sim/console.hpp"

namespace {

namespace net = boost::asio;
using namespace tarnwick::sim;

// Printed for any argument that is not understood, after which main returns 2.
constexpr const char* usage =
    "usage: tarnwick-brantle-sim [--bus ADDRESS | --private-bus] [--alias-only] [--unseen]\n"
    "                            [--no-rx] [--no-tx] [--connect-fail] [--connect-delay MS]\n"
    "                            [--full-after N] [--prep-time S] [--mtu BYTES]\n"
    "The bus is --bus, else DBUS_SYSTEM_BUS_ADDRESS; --private-bus starts a dbus-daemon of its\n"
    "own and prints its address.";

constexpr const char* help =
    "commands: status | unseen on|off | rx on|off | tx on|off | connect ok|fail|delay MS |\n"
    "          drop | vanish | full N|off | prep SECONDS | mtu BYTES | silent on|off |\n"
    "          garbage on|off | pos AZ EL | quit";

// Accepts only a non-negative base-10 integer that uses the whole text: "12" gives 12, while
// "12x", "" and "-3" give nothing.
std::optional<long> whole(const std::string& text) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0) {
    return std::nullopt;
  }
  return v;
}

// Accepts any form strtod reads, provided it uses the whole text: "1.5" gives 1.5, while "1.5s"
// and "" give nothing.
std::optional<double> number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') {
    return std::nullopt;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> bus_address;
  bool private_bus = false;
  StandInOptions options;
  std::optional<std::size_t> full_after;
  std::optional<double> prep_s;
  std::optional<std::size_t> mtu;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that takes a value uses the next argument and skips it with ++i, but only when
    // that argument parses. So "--mtu x" falls through to the usage text and main returns 2.
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--bus" && !value.empty()) {
      bus_address = value;
      ++i;
    } else if (arg == "--private-bus") {
      private_bus = true;
    } else if (arg == "--alias-only") {
      options.name_in_alias_only = true;
    } else if (arg == "--unseen") {
      options.faults.unseen = true;
    } else if (arg == "--no-rx") {
      options.faults.missing_rx = true;
    } else if (arg == "--no-tx") {
      options.faults.missing_tx = true;
    } else if (arg == "--connect-fail") {
      options.faults.connect_fails = true;
    } else if (arg == "--connect-delay" && whole(value)) {
      options.faults.connect_delay = std::chrono::milliseconds(*whole(value));
      ++i;
    } else if (arg == "--full-after" && whole(value)) {
      full_after = static_cast<std::size_t>(*whole(value));
      ++i;
    } else if (arg == "--prep-time" && number(value)) {
      prep_s = *number(value);
      ++i;
    } else if (arg == "--mtu" && whole(value)) {
      mtu = static_cast<std::size_t>(*whole(value));
      ++i;
    } else {
      print_line(usage);
      return 2;
    }
  }

  std::unique_ptr<PrivateBus> own_bus;
  // --private-bus takes precedence: its address replaces any --bus value, and the environment is
  // consulted only when neither option was given.
  if (private_bus) {
    auto started = PrivateBus::start();
    if (!started) {
      std::fprintf(stderr, "tarnwick-brantle-sim: %s\n", started.error().c_str());
      return 1;
    }
    own_bus = std::move(*started);
    bus_address = own_bus->address();
  } else if (!bus_address) {
    if (const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
      bus_address = env;
    }
  }
  if (!bus_address) {
    std::fprintf(stderr,
                 "tarnwick-brantle-sim: no bus to join: give --bus ADDRESS or --private-bus, or "
                 "set DBUS_SYSTEM_BUS_ADDRESS\n");
    return 2;
  }

  // The work guard keeps io.run() from returning while there is nothing queued. stop() releases
  // the guard, stops the context and joins the runner thread, so it must run on every path out of
  // main.
  net::io_context io;
  auto work = net::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  const auto stop = [&] {
    work.reset();
    io.stop();
    runner.join();
  };

  auto stand_in = BluezStandIn::start(io.get_executor(), *bus_address, options);
  if (!stand_in) {
    // The thread is joined before returning, because destroying a std::thread that is still
    // joinable calls std::terminate.
    stop();
    std::fprintf(stderr, "tarnwick-brantle-sim: %s\n", stand_in.error().c_str());
    return 1;
  }
  auto* link = stand_in->get();
  // This firmware runs directly on the context's executor with the steady clock. With a single
  // runner thread, its calls are still serialized.
  BrantleFirmware firmware(io.get_executor(),
                           [link](std::string payload) { link->notify(std::move(payload)); });
  if (full_after) {
    firmware.set_full_after(full_after);
  }
  if (prep_s) {
    firmware.set_prepositioning_time(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(*prep_s)));
  }
  if (mtu) {
    firmware.set_mtu(*mtu);
  }
  link->on_write([&firmware](const std::string& bytes) { firmware.write(bytes); });
  // Each logged line is prefixed with the seconds elapsed since this point, nine characters wide
  // with three decimals; for example, 2.5 s prints as "    2.500".
  const auto started = std::chrono::steady_clock::now();
  link->on_log([started](std::string_view line) {
    print_line(fmt::format(
        "{:9.3f} {}",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), line));
  });

  // The firmware is used on the runtime's thread only.
  const auto on_firmware = [&io, &firmware](auto&& what) {
    // Posts the work to the runtime and blocks the console thread until it has run. Capturing by
    // reference is valid because this call waits for the work to finish.
    std::promise<void> done;
    net::post(io, [&] {
      what(firmware);
      done.set_value();
    });
    done.get_future().wait();
  };

  print_line(fmt::format("Brantle simulator: org.bluez on {}", *bus_address));
  if (own_bus) {
    print_line(fmt::format("start the station with DBUS_SYSTEM_BUS_ADDRESS='{}'", *bus_address));
  }
  print_line(help);
  // The callback returns false to end the console and true to keep reading. Each recognised
  // command prints "ok"; anything else prints the help text instead.
  run_console([&](const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    const std::string arg = w.size() > 1 ? w[1] : "";
    const std::string arg2 = w.size() > 2 ? w[2] : "";
    bool flag = false;
    // This is a copy of the link's current settings. Each branch changes one field and writes the
    // whole set back, so the other settings stay as they were.
    auto faults = link->faults();
    if (verb == "quit") {
      return false;
    } else if (verb == "status") {
      std::string text;
      on_firmware([&](BrantleFirmware& fw) {
        const auto az = fw.axis(false);
        const auto el = fw.axis(true);
        text =
            fmt::format("az {:.1f} el {:.1f} | track {}", az.degrees, el.degrees, fw.track_state());
      });
      print_line(fmt::format("{} | {}{}{}", text, link->connected() ? "connected" : "not connected",
                             link->discovering() ? ", discovering" : "",
                             link->notifying() ? ", notifying" : ""));
    } else if (verb == "unseen" && parse_on_off(arg, flag)) {
      faults.unseen = flag;
      link->set_faults(faults);
    } else if ((verb == "rx" || verb == "tx") && parse_on_off(arg, flag)) {
      (verb == "rx" ? faults.missing_rx : faults.missing_tx) = !flag;
      link->set_faults(faults);
      print_line("takes effect at the next connection");
    } else if (verb == "connect" && (arg == "ok" || arg == "fail")) {
      faults.connect_fails = arg == "fail";
      link->set_faults(faults);
    } else if (verb == "connect" && arg == "delay" && whole(arg2)) {
      faults.connect_delay = std::chrono::milliseconds(*whole(arg2));
      link->set_faults(faults);
    } else if (verb == "drop") {
      link->drop_link();
    } else if (verb == "vanish") {
      link->remove_device();
    } else if (verb == "full" && (arg == "off" || whole(arg))) {
      // "full off" passes an empty limit to the firmware; "full N" passes N.
      std::optional<std::size_t> n;
      if (arg != "off") {
        n = static_cast<std::size_t>(*whole(arg));
      }
      on_firmware([n](BrantleFirmware& fw) { fw.set_full_after(n); });
    } else if (verb == "prep" && number(arg)) {
      // Seconds are converted to nanoseconds; for example, "prep 1.5" becomes 1,500,000,000 ns.
      const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(*number(arg)));
      on_firmware([d](BrantleFirmware& fw) { fw.set_prepositioning_time(d); });
    } else if (verb == "mtu" && whole(arg)) {
      const auto n = static_cast<std::size_t>(*whole(arg));
      on_firmware([n](BrantleFirmware& fw) { fw.set_mtu(n); });
    } else if ((verb == "silent" || verb == "garbage") && parse_on_off(arg, flag)) {
      const bool silent = verb == "silent";
      on_firmware([silent, flag](BrantleFirmware& fw) {
        silent ? fw.set_silent(flag) : fw.set_garbage(flag);
      });
    } else if (verb == "pos" && number(arg) && number(arg2)) {
      const double az = *number(arg);
      const double el = *number(arg2);
      on_firmware([az, el](BrantleFirmware& fw) { fw.set_position(az, el); });
    } else {
      print_line(help);
      return true;
    }
    print_line("ok");
    return true;
  });
  stand_in->reset();
  stop();
  return 0;
}
