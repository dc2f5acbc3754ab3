// ic9700-sim: an IC-9700 on a pseudo-terminal for trying the station without
// the radio. The wire log goes to standard output; control lines come from
// standard input ("help" lists them).

#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "ic9700_sim/ic9700_simulator.hpp"
#include "pty_sim/console.hpp"

namespace {

constexpr const char* usage =
    "usage: ic9700-sim [--link PATH] [--address HEX] [--echo] [--transceive]";

constexpr const char* help =
    "commands: status | main HZ | sub HZ | ptt on|off | echo on|off | transceive on|off |\n"
    "          fault none|silent|garbage | unplug | quit";

std::string status_text(const tarnwick::sim::Ic9700Simulator& radio) {
  const auto m = radio.main();
  const auto s = radio.sub();
  return fmt::format(
      "main {} Hz {}{} | sub {} Hz {}{} | selected {} | satellite {} | ptt {} | duplex {:02X} "
      "offset {} Hz",
      m.frequency_hz, tarnwick::to_text(m.mode),
      m.tone_on ? fmt::format(" tone {:.1f}", m.tone_hz) : "", s.frequency_hz,
      tarnwick::to_text(s.mode), s.tone_on ? fmt::format(" tone {:.1f}", s.tone_hz) : "",
      radio.sub_selected() ? "sub" : "main", radio.satellite_mode() ? "on" : "off",
      radio.ptt() ? "on" : "off", radio.duplex(), radio.duplex_offset_hz());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick::sim;
  Ic9700Simulator::Options options;
  // Flags stand alone; --link and --address consume the following argument.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--link" && i + 1 < argc) {
      options.link_path = argv[++i];
    } else if (arg == "--address" && i + 1 < argc) {
      // The address is read as hex and truncated to a byte: "A2" gives 0xA2, "1A2" also gives
      // 0xA2, and text that is not hex gives 0.
      options.address = static_cast<std::uint8_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--echo") {
      options.echo = true;
    } else if (arg == "--transceive") {
      options.transceive = true;
    } else {
      print_line(usage);
      return 2;
    }
  }
  // Called from the port's thread, so wire-log lines interleave with console output.
  options.wire_log = [](const std::string& line) { print_line(line); };
  // An exception thrown by the simulator or the console ends the program with status 1.
  try {
    Ic9700Simulator radio(options);
    print_line(fmt::format("IC-9700 simulator at CI-V address 0x{:02X} on {}", options.address,
                           radio.link_path()));
    print_line(help);
    // The callback returns false only for quit, which ends the console loop.
    run_console([&radio](const std::vector<std::string>& w) {
      bool flag = false;
      const std::string& verb = w[0];
      const std::string arg = w.size() > 1 ? w[1] : "";
      if (verb == "quit") {
        return false;
      } else if (verb == "status") {
        print_line(status_text(radio));
      } else if ((verb == "main" || verb == "sub") && !arg.empty()) {
        // Parsed as decimal Hz; text that is not a number gives 0, which no band accepts, so
        // "refused: ..." is printed.
        const auto hz = std::strtoull(arg.c_str(), nullptr, 10);
        const auto tuned = verb == "main" ? radio.dial_main(hz) : radio.dial_sub(hz);
        // On success the full status is printed; otherwise the reason from tune is shown.
        print_line(tuned ? status_text(radio) : "refused: " + tuned.error());
      } else if (verb == "ptt" && parse_on_off(arg, flag)) {
        radio.set_ptt(flag);
      } else if (verb == "echo" && parse_on_off(arg, flag)) {
        radio.set_echo(flag);
      } else if (verb == "transceive" && parse_on_off(arg, flag)) {
        radio.set_transceive(flag);
      } else if (verb == "fault" && (arg == "none" || arg == "silent" || arg == "garbage")) {
        radio.set_fault(arg == "none"     ? Fault::none
                        : arg == "silent" ? Fault::silent
                                          : Fault::garbage);
      } else if (verb == "unplug") {
        radio.unplug();
        print_line("unplugged");
      } else {
        // Unknown verbs, and known verbs with a missing or bad argument, print the command list.
        print_line(help);
      }
      return true;
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ic9700-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
