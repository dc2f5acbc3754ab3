#pragma once

// The hand-run side of a simulator: control lines from standard input, the
// wire log and answers on standard output, until "quit", SIGINT or SIGTERM.
// When standard input ends the simulator keeps running until a signal, so it
// can be started in the background.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::sim {

// Writes one line to standard output; safe from any thread.
void print_line(std::string_view line);

// Calls `command` with each control line split into words; returns when
// `command` answers false or a termination signal arrives.
void run_console(const std::function<bool(const std::vector<std::string>& words)>& command);

// "on"/"off" as a flag.
bool parse_on_off(std::string_view word, bool& out);

}  // namespace tarnwick::sim
