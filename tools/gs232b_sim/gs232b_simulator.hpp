#pragma once

// A GS-232B rotator controller with a G-5500 behind it, simulated on a
// pseudo-terminal, so the station's driver runs end to end without
// hardware. Everything the station sends is recorded with its time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::sim {

// How the controller answers "C2": "AZ=123 EL=045" or "+0123+0045".
enum class ReplyForm { az_el, signed_digits };

// silent: no replies; garbage: replies without numbers; delay: replies
// after the set delay.
enum class Fault { none, silent, garbage, delay };

struct WireLine {
  std::chrono::steady_clock::time_point at;
  std::string text;
};

class Gs232bSimulator {
 public:
  struct Options {
    std::string link_path;  // a symlink to the pseudo-terminal; none if empty
    ReplyForm reply_form = ReplyForm::az_el;
    double slew_az_deg_per_s = 6;
    double slew_el_deg_per_s = 3;
    double az_deg = 0;
    double el_deg = 0;
  };

  static Result<std::unique_ptr<Gs232bSimulator>> start(Options options);
  ~Gs232bSimulator();
  Gs232bSimulator(const Gs232bSimulator&) = delete;
  Gs232bSimulator& operator=(const Gs232bSimulator&) = delete;

  // The path the station opens: the link when one was asked for, otherwise
  // the pseudo-terminal itself.
  const std::string& link_path() const { return link_path_.empty() ? device_path_ : link_path_; }
  const std::string& device_path() const { return device_path_; }

  struct Pointing {
    double az_deg = 0;
    double el_deg = 0;
  };
  Pointing position() const;
  Pointing target() const;
  // Puts the antenna there at once, with nothing left to move.
  void set_position(double az_deg, double el_deg);
  void set_slew_rates(double az_deg_per_s, double el_deg_per_s);
  void set_reply_form(ReplyForm form);
  void set_fault(Fault fault, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Closes the controller's side, as if the cable were pulled: once it
  // returns, the station's writes fail and its reads end.
  void unplug();

  std::vector<WireLine> received() const;
  void clear_received();
  // Waits until at least `count` lines have been received.
  bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const;
  // Called on the simulator's thread for every received line.
  void on_line(std::function<void(const WireLine&)> callback);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };

  Gs232bSimulator(int master_fd, std::string device_path, Options options);
  void run();
  void advance(std::chrono::steady_clock::time_point now);
  void handle_line(const std::string& line, std::chrono::steady_clock::time_point now);
  std::string position_reply() const;
  void write_to_station(const std::string& bytes);
  // With the mutex held, on the simulator's thread (or from inside it).
  void close_master();

  mutable std::mutex mutex_;
  mutable std::condition_variable received_cv_;
  std::condition_variable unplugged_cv_;
  bool unplug_asked_ = false;
  int master_fd_;
  std::string device_path_;
  std::string link_path_;
  ReplyForm reply_form_;
  double slew_az_;
  double slew_el_;
  Pointing position_;
  Pointing target_;
  Fault fault_ = Fault::none;
  std::chrono::milliseconds delay_{0};
  std::vector<Pending> pending_;
  std::vector<WireLine> received_;
  std::function<void(const WireLine&)> on_line_;
  std::chrono::steady_clock::time_point last_advance_;
  std::string partial_;
  bool running_ = true;
  std::thread thread_;
};

}  // namespace tarnwick::sim
