#pragma once

// The connected positioner and the operations shared by every kind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "positioner/axis.hpp"
#include "settings/device_config.hpp"

namespace tarnwick {

// "Brantle" / "G5500", as shown inside messages.
std::string_view display_name(RotatorKind kind);

struct AxisStatus {
  double degrees = 0;
  std::int64_t encoder_count = 0;
  bool homed = false;

  bool operator==(const AxisStatus&) const = default;
};

// What the interface may offer, derived from the configured kind alone.
struct RotatorCapabilities {
  bool has_enable = false;
  bool has_home = false;
  bool has_jog = false;
  bool buffered_tracking = false;

  bool operator==(const RotatorCapabilities&) const = default;
};

// Whether an azimuth and elevation pair goes out as one combined goto. A
// G-5500 single-axis goto reads the other axis and sends it back as that
// axis's target, so a second goto issued mid-turn would stop the first axis
// short; the Brantle moves each axis on its own command.
bool pair_in_one_goto(RotatorKind kind);

class G5500;
class Brantle;
class TrackBuffer;

namespace ble {
class Central;
}

// A connected positioner of either kind. Copies share the one driver (and so
// the one connection); the driver serialises its own wire exchanges.
// Operations the kind cannot do fail before any wire traffic.
class Positioner {
 public:
  explicit Positioner(std::shared_ptr<G5500> driver);
  explicit Positioner(std::shared_ptr<Brantle> driver);

  RotatorKind kind() const;

  boost::asio::awaitable<Status> disconnect() const;
  boost::asio::awaitable<bool> is_connected() const;
  boost::asio::awaitable<Result<std::string>> firmware_version() const;
  boost::asio::awaitable<Result<AxisStatus>> axis_status(Axis axis) const;
  // Each returns the device's reply, or for a command without a reply the
  // command text as sent.
  boost::asio::awaitable<Result<std::string>> enable_axis(Axis axis) const;
  boost::asio::awaitable<Result<std::string>> disable_axis(Axis axis) const;
  boost::asio::awaitable<Result<std::string>> stop_axis(Axis axis) const;
  boost::asio::awaitable<Result<std::string>> jog(Axis axis, double deg_per_s) const;
  boost::asio::awaitable<Result<std::string>> set_jog_velocity(Axis axis, double deg_per_s) const;
  boost::asio::awaitable<Result<std::string>> home_axis(Axis axis, double deg) const;
  boost::asio::awaitable<Result<std::string>> goto_axis(Axis axis, double deg) const;
  boost::asio::awaitable<Result<std::string>> goto_azel(double az_deg, double el_deg) const;

  // The serial port of a positioner that has one.
  std::optional<std::string> serial_port() const;
  // Gives up the device's link at once, for every holder: later requests
  // fail. Used before its port is opened again.
  boost::asio::awaitable<void> release() const;

  // The on-board track buffer of a kind that plays uploaded tracks; null
  // for a kind that has none.
  std::shared_ptr<TrackBuffer> track_buffer() const;

  // True when both refer to the same driver (the same connection).
  bool same_device(const Positioner& other) const { return driver_ == other.driver_; }

 private:
  std::variant<std::shared_ptr<G5500>, std::shared_ptr<Brantle>> driver_;
};

// Opens the Bluetooth LE central the Brantle is searched through; asked
// afresh at each connect, so a station without Bluetooth pays nothing
// until a Brantle is configured.
using CentralSource =
    std::function<boost::asio::awaitable<Result<std::shared_ptr<ble::Central>>>()>;

// Opens the configured positioner: the G-5500 on its serial port (probed
// before it is returned); the Brantle by scanning through the central of
// `central` for at most scan_timeout.
boost::asio::awaitable<Result<Positioner>> connect_positioner(
    const RotatorConfig& config, std::chrono::milliseconds scan_timeout,
    const CentralSource& central = {});

inline constexpr std::chrono::seconds reach_time_limit{300};
inline constexpr double reach_tolerance_deg = 1.0;

// Reads the axis every 500 ms until it is within 1.0 degree of the target
// (the last reading), a read fails, or `limit` has passed.
boost::asio::awaitable<Result<AxisStatus>> wait_until_reached(
    const Positioner& positioner, Axis axis, double target_deg,
    std::chrono::steady_clock::duration limit = reach_time_limit);

// A pointing over the top of the elevation range as the plain sky direction.
std::pair<double, double> unwrap_flip(double az_deg, double el_deg);

RotatorCapabilities rotator_capabilities(const RotatorConfig& config);

// The serial port a connect with this configuration opens, if it opens one.
std::optional<std::string> serial_port_of(const RotatorConfig& config);

// The serial port names the operating system reports, in its order.
Result<std::vector<std::string>> list_serial_ports();

}  // namespace tarnwick
