#pragma once

// A TS-2000 on a pseudo-terminal, speaking CAT: ";"-ended commands, answers
// to reads, silence after sets, "?;" for what the radio cannot take. VFO A
// and VFO B each keep a frequency, mode and tone; "FR" picks the VFO that
// mode and tone commands act on. With auto information on, front-panel
// tuning is reported unasked. Faults: silent, garbage and unplug.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "pty_sim/simulated_port.hpp"
#include "radio/cat_codec.hpp"

namespace tarnwick::sim {

struct Ts2000Vfo {
  std::uint64_t frequency_hz = 0;
  char mode_digit = '4';
  int tone_number = 8;  // 1-based position in the 38-tone table
  bool tone_on = false;
};

enum class Vfo { a, b };

class Ts2000Simulator {
 public:
  struct Options {
    std::string link_path;  // empty: a fresh temporary path
    bool auto_information = false;
    // Each line of the wire log ("<< " received, ">> " sent), from the port's thread.
    std::function<void(const std::string&)> wire_log;
  };

  explicit Ts2000Simulator(Options options);
  ~Ts2000Simulator();

  const std::string& link_path() const { return port_.link_path(); }

  // Front panel; out-of-range frequencies are refused.
  Status dial(Vfo vfo, std::uint64_t hz);
  // Puts any character in the VFO's mode, so replies such as "MD8" can be produced.
  void force_mode_digit(Vfo vfo, char digit);
  void set_ptt(bool transmitting);
  void set_auto_information(bool on);
  void set_fault(Fault fault);
  void unplug();

  Ts2000Vfo vfo(Vfo which) const;
  Vfo receive_vfo() const;
  bool satellite_mode() const;
  bool ptt() const;
  // Every complete command received, without its ";", in order.
  std::vector<std::string> received_commands() const;
  void clear_received_commands();

 private:
  void receive(std::string_view bytes);
  void handle(const std::string& command);
  std::string answer(std::string_view code, std::string_view param);
  std::string status() const;
  void send(std::string_view line);
  Ts2000Vfo& selected() { return receive_vfo_ == Vfo::a ? vfo_a_ : vfo_b_; }

  std::function<void(const std::string&)> wire_log_;
  mutable std::mutex mutex_;
  Ts2000Vfo vfo_a_{145'900'000};
  Ts2000Vfo vfo_b_{435'000'000};
  Vfo receive_vfo_ = Vfo::a;
  bool satellite_mode_ = false;
  bool ptt_ = false;
  char auto_information_;
  Fault fault_ = Fault::none;
  std::string pending_;
  std::vector<std::string> received_;
  SimulatedPort port_;  // last: its thread stops before the state above goes
};

// The ranges the radio tunes; anything else is refused.
bool ts2000_can_tune(std::uint64_t hz);

inline constexpr std::string_view ts2000_id = "019";

}  // namespace tarnwick::sim
