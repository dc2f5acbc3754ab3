#pragma once

// The connected radio of either kind and the operations the radio commands
// call on it. Copies share the one driver and so the one connection; the
// connection closes when the last copy goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "radio/mode.hpp"
#include "settings/device_config.hpp"

namespace tarnwick {

class Ic9700;
class Ts2000;

// What to put on the radio for a satellite's operating mode; rx is the
// downlink the station receives, tx the uplink it transmits.
struct OperatingModeSettings {
  std::optional<std::uint64_t> rx_hz;
  std::optional<Mode> rx_mode;
  std::optional<std::uint64_t> tx_hz;
  std::optional<Mode> tx_mode;
  std::optional<double> tone_hz;
};

class Radio {
 public:
  explicit Radio(std::shared_ptr<Ic9700> driver);
  explicit Radio(std::shared_ptr<Ts2000> driver);

  RadioKind kind() const;

  // Satellite mode off; its failure is only logged.
  boost::asio::awaitable<void> disconnect() const;

  boost::asio::awaitable<Result<std::uint64_t>> get_frequency() const;
  boost::asio::awaitable<Status> set_frequency(std::uint64_t hz) const;
  boost::asio::awaitable<Result<Mode>> get_mode() const;
  boost::asio::awaitable<Status> set_mode(Mode mode) const;
  boost::asio::awaitable<Result<std::uint64_t>> get_sub_frequency() const;
  boost::asio::awaitable<Status> set_sub_frequency(std::uint64_t hz) const;
  boost::asio::awaitable<Result<Mode>> get_sub_mode() const;
  boost::asio::awaitable<Status> set_sub_mode(Mode mode) const;
  boost::asio::awaitable<Result<bool>> get_ptt() const;
  boost::asio::awaitable<Status> set_ctcss_tone(std::optional<double> hz) const;
  boost::asio::awaitable<Status> set_sub_ctcss_tone(std::optional<double> hz) const;
  boost::asio::awaitable<Status> apply_operating_mode(const OperatingModeSettings& settings) const;
  boost::asio::awaitable<Status> update_doppler(std::optional<std::uint64_t> rx_hz,
                                                std::optional<std::uint64_t> tx_hz) const;

  // The serial port the radio is on.
  std::string serial_port() const;
  // Gives up the radio's link at once, for every holder: later requests
  // fail. Used before its port is opened again.
  boost::asio::awaitable<void> release() const;

  bool same_device(const Radio& other) const { return driver_ == other.driver_; }

 private:
  std::variant<std::shared_ptr<Ic9700>, std::shared_ptr<Ts2000>> driver_;
};

// Opens, probes and announces the configured radio, satellite mode on.
boost::asio::awaitable<Result<Radio>> connect_radio(const RadioConfig& config);

inline constexpr const char* ic9700_device_link = "/dev/ic9700-civ";

// The serial ports the system reports, with the IC-9700's udev link first
// when it exists and was not reported.
Result<std::vector<std::string>> list_radio_ports();
// The same rule on a given enumeration, for a given link path.
std::vector<std::string> with_device_link(std::vector<std::string> ports, const std::string& link);

// Operating modes and Doppler retuning, per kind.
boost::asio::awaitable<Status> apply_operating_mode(Ic9700& radio,
                                                    const OperatingModeSettings& settings);
boost::asio::awaitable<Status> apply_operating_mode(Ts2000& radio,
                                                    const OperatingModeSettings& settings);
boost::asio::awaitable<Status> update_doppler(Ic9700& radio, std::optional<std::uint64_t> rx_hz,
                                              std::optional<std::uint64_t> tx_hz);
boost::asio::awaitable<Status> update_doppler(Ts2000& radio, std::optional<std::uint64_t> rx_hz,
                                              std::optional<std::uint64_t> tx_hz);

// The IC-9700 layout an operating mode calls for.
RadioLayout layout_for(std::optional<std::uint64_t> rx_hz, std::optional<std::uint64_t> tx_hz);

}  // namespace tarnwick
