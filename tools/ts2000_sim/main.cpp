// ts2000-sim: a TS-2000 on a pseudo-terminal for trying the station without
// the radio. The wire log goes to standard output; control lines come from
// standard input ("help" lists them).

#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "pty_sim/console.hpp"
#include "ts2000_sim/ts2000_simulator.hpp"

namespace {

constexpr const char* usage = "usage: ts2000-sim [--link PATH] [--auto-information]";

constexpr const char* help =
    "commands: status | a HZ | b HZ | mode a|b DIGIT | ptt on|off | ai on|off |\n"
    "          fault none|silent|garbage | unplug | quit";

// One line for both VFOs plus receive VFO, satellite mode and PTT; the tone number is zero-padded
// to two digits, e.g. 8 prints as 08.
std::string status_text(const tarnwick::sim::Ts2000Simulator& radio) {
  using tarnwick::sim::Vfo;
  const auto vfo_text = [](const tarnwick::sim::Ts2000Vfo& v) {
    return fmt::format("{} Hz mode {} tone {:02}{}", v.frequency_hz, v.mode_digit, v.tone_number,
                       v.tone_on ? " on" : " off");
  };
  return fmt::format("A {} | B {} | receive VFO {} | satellite {} | ptt {}",
                     vfo_text(radio.vfo(Vfo::a)), vfo_text(radio.vfo(Vfo::b)),
                     radio.receive_vfo() == Vfo::a ? "A" : "B",
                     radio.satellite_mode() ? "on" : "off", radio.ptt() ? "on" : "off");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick::sim;
  Ts2000Simulator::Options options;
  // An unknown argument, or --link with no path after it, prints the usage and exits with status
  // 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--link" && i + 1 < argc) {
      options.link_path = argv[++i];
    } else if (arg == "--auto-information") {
      options.auto_information = true;
    } else {
      print_line(usage);
      return 2;
    }
  }
  // Wire-log lines arrive on the port's thread and go through print_line's lock, so they never
  // tear a console answer.
  options.wire_log = [](const std::string& line) { print_line(line); };
  try {
    Ts2000Simulator radio(options);
    print_line(fmt::format("TS-2000 simulator on {}", radio.link_path()));
    print_line(help);
    run_console([&radio](const std::vector<std::string>& w) {
      bool flag = false;
      // run_console never passes an empty word list, so w[0] always exists.
      const std::string& verb = w[0];
      const std::string arg = w.size() > 1 ? w[1] : "";
      // Anything other than "b" selects VFO A.
      const auto which = [](const std::string& name) { return name == "b" ? Vfo::b : Vfo::a; };
      if (verb == "quit") {
        return false;
      } else if (verb == "status") {
        print_line(status_text(radio));
      } else if ((verb == "a" || verb == "b") && !arg.empty()) {
        // strtoull gives 0 for text that is not a number, and 0 Hz is below every tuning range, so
        // "a xyz" is refused instead of tuning.
        const auto tuned = radio.dial(which(verb), std::strtoull(arg.c_str(), nullptr, 10));
        print_line(tuned ? status_text(radio) : "refused: " + tuned.error());
      } else if (verb == "mode" && (arg == "a" || arg == "b") && w.size() > 2 && w[2].size() == 1) {
        // Only the single character is required; it is not checked, so digits the radio would
        // refuse over CAT can be forced.
        radio.force_mode_digit(which(arg), w[2][0]);
      } else if (verb == "ptt" && parse_on_off(arg, flag)) {
        radio.set_ptt(flag);
      } else if (verb == "ai" && parse_on_off(arg, flag)) {
        radio.set_auto_information(flag);
      } else if (verb == "fault" && (arg == "none" || arg == "silent" || arg == "garbage")) {
        radio.set_fault(arg == "none"     ? Fault::none
                        : arg == "silent" ? Fault::silent
                                          : Fault::garbage);
      } else if (verb == "unplug") {
        // The console keeps working afterwards, but writes to the port now return false, so
        // nothing more reaches the station.
        radio.unplug();
        print_line("unplugged");
      } else {
        print_line(help);
      }
      return true;
    });
  } catch (const std::exception& e) {
    // Constructor failures, such as a pseudo-terminal or link that cannot be made, end here with
    // status 1.
    std::fprintf(stderr, "ts2000-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
