// tarnwick-gs232b-sim: a simulated GS-232B controller for trying the station
// without hardware. Control commands on standard input; the wire log on
// standard output.

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "gs232b_simulator.hpp"

namespace {

using tarnwick::sim::Fault;
using tarnwick::sim::Gs232bSimulator;
using tarnwick::sim::ReplyForm;

const char* usage =
    "usage: tarnwick-gs232b-sim --link PATH [--reply-form az-el|signed] [--slew-az DEG_PER_S]\n"
    "                           [--slew-el DEG_PER_S] [--az DEG] [--el DEG]\n";

const char* help =
    "commands: pos AZ EL | slew AZ_DPS EL_DPS | form az-el|signed | fault none|silent|garbage\n"
    "          fault delay MS | unplug | status | quit\n";

// Succeeds only when from_chars consumes every character, so "12x" or "1.5 " yields nullopt rather
// than 12 or 1.5, and the command is then rejected.
std::optional<double> number(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// Maps the spelling used on the command line and in "form" commands; "signed" selects
// ReplyForm::signed_digits.
std::optional<ReplyForm> reply_form(std::string_view text) {
  if (text == "az-el") {
    return ReplyForm::az_el;
  }
  if (text == "signed") {
    return ReplyForm::signed_digits;
  }
  return std::nullopt;
}

// The link would otherwise be left pointing at a pseudo-terminal that no
// longer exists.
const char* link_to_remove = nullptr;
// Runs on SIGINT or SIGTERM: it removes the link and leaves with _exit(130) for either signal, so
// no destructors or atexit handlers run.
extern "C" void on_signal(int) {
  if (link_to_remove != nullptr) {
    ::unlink(link_to_remove);
  }
  ::_exit(130);
}

// Output comes both from the main thread and, through the on_line callback, from the simulator's
// thread, so each line is written under this lock.
std::mutex out_mutex;
void say(const std::string& text) {
  std::lock_guard lock(out_mutex);
  std::cout << text << std::endl;
}

// Runs one control command; false for quit.
bool control(Gs232bSimulator& sim, const std::string& line) {
  // Takes the verb and at most two arguments; any that are absent stay empty and fail the checks
  // below, which prints the help text.
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::string a;
  std::string b;
  in >> a >> b;
  if (word.empty()) {
    return true;
  }
  if (word == "quit" || word == "exit") {
    return false;
  }
  // The argument is parsed twice, once to test and once for the value: "pos 180 45" moves the
  // antenna to az 180, el 45 at once.
  if (word == "pos" && number(a) && number(b)) {
    sim.set_position(*number(a), *number(b));
  } else if (word == "slew" && number(a) && number(b)) {
    sim.set_slew_rates(*number(a), *number(b));
  } else if (word == "form" && reply_form(a)) {
    sim.set_reply_form(*reply_form(a));
  } else if (word == "fault" && a == "none") {
    sim.set_fault(Fault::none);
  } else if (word == "fault" && a == "silent") {
    sim.set_fault(Fault::silent);
  } else if (word == "fault" && a == "garbage") {
    sim.set_fault(Fault::garbage);
  } else if (word == "fault" && a == "delay" && number(b)) {
    // The delay is truncated to whole milliseconds, so "fault delay 250.7" sets 250 ms.
    sim.set_fault(Fault::delay, std::chrono::milliseconds(static_cast<long>(*number(b))));
  } else if (word == "unplug") {
    sim.unplug();
  } else if (word == "status") {
    const auto p = sim.position();
    const auto t = sim.target();
    say(fmt::format("az {:.1f} el {:.1f} (target az {:.1f} el {:.1f})", p.az_deg, p.el_deg,
                    t.az_deg, t.el_deg));
    // Status prints the reading in place of "ok".
    return true;
  } else {
    // Unknown or malformed commands keep the loop running.
    say(std::string("? ") + help);
    return true;
  }
  say("ok");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Gs232bSimulator::Options options;
  // Every accepted option takes the following argument as its value; the ++i at the end of the
  // loop skips that value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    const std::string_view value = has_value ? argv[i + 1] : "";
    // Parsed once up front; a flag with no value after it sees an empty value and no number, so it
    // falls through to the usage text.
    const auto parsed = has_value ? number(value) : std::nullopt;
    const bool is_number = parsed.has_value();
    const double v = parsed.value_or(0.0);
    if (arg == "--link" && has_value) {
      options.link_path = value;
    } else if (arg == "--reply-form" && reply_form(value)) {
      options.reply_form = *reply_form(value);
    } else if (arg == "--slew-az" && is_number) {
      options.slew_az_deg_per_s = v;
    } else if (arg == "--slew-el" && is_number) {
      options.slew_el_deg_per_s = v;
    } else if (arg == "--az" && is_number) {
      options.az_deg = v;
    } else if (arg == "--el" && is_number) {
      options.el_deg = v;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
    ++i;
  }
  // Without a link there is nothing for the signal handler to clean up and no stable path to give
  // the station.
  if (options.link_path.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }

  auto sim = Gs232bSimulator::start(options);
  if (!sim) {
    std::fprintf(stderr, "tarnwick-gs232b-sim: %s\n", sim.error().c_str());
    return 1;
  }
  // A static copy, because the handler needs a pointer that stays valid for as long as the process
  // runs; it is filled in before the handlers are installed.
  static std::string link_copy = (*sim)->link_path();
  link_to_remove = link_copy.c_str();
  ::signal(SIGINT, on_signal);
  ::signal(SIGTERM, on_signal);

  const auto started = std::chrono::steady_clock::now();
  (*sim)->on_line([started](const tarnwick::sim::WireLine& line) {
    // The time is seconds since start in a 9-wide field: a line received 1.5 s in prints as "
    // 1.500 <- " followed by the text.
    say(fmt::format("{:9.3f} <- {}", std::chrono::duration<double>(line.at - started).count(),
                    line.text));
  });
  say(fmt::format("GS-232B simulator on {} (link {})", (*sim)->device_path(), (*sim)->link_path()));
  say(help);

  std::string line;
  // Runs until standard input ends or a quit or exit command arrives.
  while (std::getline(std::cin, line)) {
    if (!control(**sim, line)) {
      break;
    }
  }
  return 0;
}
