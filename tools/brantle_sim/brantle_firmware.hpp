#pragma once

// The Brantle's firmware as the station meets it over the Nordic UART
// Service: the line protocol, two axes that move at a finite rate, and the
// track buffer that plays timed points on the firmware's own clock. It
// knows nothing of Bluetooth: bytes written to RX come in through write(),
// TX notification payloads go out through the notify callback.
//
// Everything is computed from the firmware's clock when a command arrives,
// so a test may hand it a clock of its own and step it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace tarnwick::sim {

class BrantleFirmware {
 public:
  // Monotonic time as the firmware sees it.
  using Clock = std::function<std::chrono::nanoseconds()>;

  static constexpr std::string_view version = "2.1.0-sim";
  static constexpr std::size_t default_capacity = 600;

  struct Point {
    std::int32_t az_tenths = 0;
    std::int32_t el_tenths = 0;
    std::uint32_t t_ms = 0;
    bool operator==(const Point&) const = default;
  };

  struct AxisReading {
    double degrees = 0;
    std::int64_t encoder_count = 0;
    bool enabled = false;
    bool homed = false;
  };

  // `notify` is called on `executor`, once per TX payload, in order. Without
  // a clock the firmware runs on the steady clock.
  BrantleFirmware(boost::asio::any_io_executor executor, std::function<void(std::string)> notify,
                  Clock clock = {});

  // Bytes written to RX; each ";" ends a command.
  void write(std::string_view bytes);

  // --- fault switches -------------------------------------------------------
  void set_silent(bool on);   // answers nothing
  void set_garbage(bool on);  // answers every command with noise
  // Refuses every point with "NAK:FULL" once `n` points were taken since
  // the last TSNEW or TSCLR; nothing switches it off.
  void set_full_after(std::optional<std::size_t> n);
  void set_capacity(std::size_t points);
  // Prepositioning takes at least this long, however near the first point.
  void set_prepositioning_time(std::chrono::nanoseconds d);
  // Splits each reply into payloads of at most this many bytes (0: one
  // payload per reply line).
  void set_mtu(std::size_t bytes);

  // --- the antenna ----------------------------------------------------------
  // Slew rates in degrees per second.
  void set_slew_rates(double az_deg_s, double el_deg_s);
  void set_position(double az_deg, double el_deg);
  AxisReading axis(bool elevation);

  // --- what the station sent ------------------------------------------------
  std::vector<std::string> commands() const;
  // Every point taken into the buffer since the firmware started, in order.
  std::vector<Point> points_taken() const;
  // The state word "TSSTAT" would answer now.
  std::string track_state();

 private:
  struct Axis {
    double from_deg = 0;
    double target_deg = 0;
    std::chrono::nanoseconds since{};
    double jog_deg_s = 0;  // non-zero while jogging
    double slew_deg_s = 0;
    double min_deg = 0;
    double max_deg = 0;
    double counts_per_deg = 0;
    double offset_deg = 0;  // added to the mechanical angle once homed
    bool enabled = false;
    bool homed = false;

    double mechanical_at(std::chrono::nanoseconds t) const;
    bool at_target(std::chrono::nanoseconds t) const;
    void move_to(double deg, std::chrono::nanoseconds t);
    void jog(double deg_s, std::chrono::nanoseconds t);
    void hold(std::chrono::nanoseconds t);
  };

  enum class State {
    idle,
    prepositioning,
    prepositioned,
    playing,
    underrun,
    stowing,
    done,
    aborted
  };

  std::chrono::nanoseconds now() const;
  // Brings the playback state up to `t`.
  void advance(std::chrono::nanoseconds t);
  std::int64_t track_ms(std::chrono::nanoseconds t) const;
  std::string state_word() const;
  std::string execute(std::string_view command, std::chrono::nanoseconds t);
  std::string axis_command(Axis& axis, std::string_view name, std::string_view rest,
                           std::chrono::nanoseconds t);
  std::string track_point(std::string_view args, std::chrono::nanoseconds t);
  void send(std::string reply);
  void clear_track(State state);

  boost::asio::any_io_executor executor_;
  std::function<void(std::string)> notify_;
  Clock clock_;

  mutable std::mutex mutex_;
  std::string pending_;
  bool silent_ = false;
  bool garbage_ = false;
  std::optional<std::size_t> full_after_;
  std::size_t capacity_ = default_capacity;
  std::chrono::nanoseconds prepositioning_time_{};
  std::size_t mtu_ = 0;

  Axis az_;
  Axis el_;

  State state_ = State::idle;
  std::vector<Point> buffer_;  // points not yet played, in time order
  std::optional<Point> stow_;
  std::size_t taken_since_new_ = 0;
  std::chrono::nanoseconds prep_started_{};
  std::chrono::nanoseconds play_started_{};
  std::optional<Point> last_played_;
  std::vector<std::string> commands_;
  std::vector<Point> points_taken_;
};

}  // namespace tarnwick::sim
