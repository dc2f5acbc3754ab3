#pragma once

// An IC-9700 on a pseudo-terminal, speaking CI-V. It keeps the rules the
// station has to live with: Main and Sub never share a band, replies come
// back to the sender's address, refused commands answer NG, the USB echo
// copies every frame back first when it is on, and front-panel changes are
// broadcast to address 00 while transceive is on. Faults: silent (switched
// off), garbage (answers noise) and unplug (end of stream).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "pty_sim/simulated_port.hpp"
#include "radio/civ_codec.hpp"
#include "radio/mode.hpp"

namespace tarnwick::sim {

struct Ic9700Receiver {
  std::uint64_t frequency_hz = 0;
  Mode mode = Mode::fm;
  double tone_hz = 88.5;
  bool tone_on = false;
};

class Ic9700Simulator {
 public:
  struct Options {
    std::string link_path;  // empty: a fresh temporary path
    std::uint8_t address = civ::default_radio_address;
    bool echo = false;
    bool transceive = false;
    // Each line of the wire log ("<< " received, ">> " sent), from the port's thread.
    std::function<void(const std::string&)> wire_log;
  };

  explicit Ic9700Simulator(Options options);
  ~Ic9700Simulator();

  const std::string& link_path() const { return port_.link_path(); }

  // Front panel. Tuning into the other receiver's band is refused as the
  // radio refuses it; a change is broadcast while transceive is on.
  Status dial_main(std::uint64_t hz);
  Status dial_sub(std::uint64_t hz);
  void set_ptt(bool transmitting);
  void set_echo(bool on);
  void set_transceive(bool on);
  void set_fault(Fault fault);
  // The radio answers NG to every frame with this command byte, as it does
  // to a setting its menu forbids; nothing switches it off again.
  void refuse(std::uint8_t command);
  void unplug();

  Ic9700Receiver main() const;
  Ic9700Receiver sub() const;
  bool sub_selected() const;
  bool satellite_mode() const;
  bool ptt() const;
  std::uint8_t duplex() const;  // civ::duplex_simplex, _minus or _plus
  std::uint64_t duplex_offset_hz() const;
  // Every complete frame received, in order, whatever its address.
  std::vector<civ::Bytes> received_frames() const;
  void clear_received_frames();

 private:
  void receive(std::string_view bytes);
  void handle(const civ::Bytes& frame);
  std::optional<civ::Bytes> answer(std::uint8_t command, const civ::Bytes& body);
  Status tune(Ic9700Receiver& receiver, const Ic9700Receiver& other, std::uint64_t hz);
  void send(const civ::Bytes& bytes);
  void broadcast_frequency(std::uint64_t hz);
  Ic9700Receiver& selected() { return sub_selected_ ? sub_ : main_; }

  std::uint8_t address_;
  std::function<void(const std::string&)> wire_log_;
  mutable std::mutex mutex_;
  Ic9700Receiver main_{145'900'000};
  Ic9700Receiver sub_{435'000'000};
  bool sub_selected_ = false;
  bool satellite_mode_ = false;
  bool ptt_ = false;
  bool echo_;
  bool transceive_;
  Fault fault_ = Fault::none;
  std::vector<std::uint8_t> refused_;
  std::uint8_t duplex_ = civ::duplex_simplex;
  std::uint64_t duplex_offset_hz_ = 600'000;
  civ::Bytes pending_;
  std::vector<civ::Bytes> received_;
  SimulatedPort port_;  // last: its thread stops before the state above goes
};

// The ranges the radio tunes; anything else is refused.
bool ic9700_can_tune(std::uint64_t hz);

}  // namespace tarnwick::sim
