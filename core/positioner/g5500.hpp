#pragma once

// The Yaesu G-5500 behind a GS-232B controller on a serial port. The
// controller answers only the position query; every other command is sent
// blind.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_mutex.hpp"
#include "common/result.hpp"
#include "positioner/axis.hpp"
#include "positioner/gs232b_codec.hpp"
#include "positioner/positioner.hpp"

namespace tarnwick {

namespace serial {
class SerialConnection;
}

class G5500 {
 public:
  static constexpr RotatorKind kind = RotatorKind::g5500;
  static constexpr std::chrono::seconds reply_timeout{2};

  // Opens the port and probes the controller with a position query; the
  // port is closed again when the probe fails.
  static boost::asio::awaitable<Result<std::shared_ptr<G5500>>> open(
      const boost::asio::any_io_executor& executor, const std::string& port, std::uint32_t baud);

  G5500(std::shared_ptr<serial::SerialConnection> link,
        const boost::asio::any_io_executor& executor);

  // One exchange under the exchange lock: write, then the next queued line.
  boost::asio::awaitable<Result<std::string>> query(std::string_view command);
  // One exchange under the exchange lock: write only; the result is the
  // command as sent.
  boost::asio::awaitable<Result<std::string>> send(std::string_view command);

  // The serial port this device is on, and giving it up at once (see
  // serial::SerialConnection::release).
  const std::string& port() const;
  boost::asio::awaitable<void> release();

  boost::asio::awaitable<Result<AxisStatus>> axis_status(Axis axis);
  boost::asio::awaitable<Result<std::string>> stop_axis(Axis axis);
  boost::asio::awaitable<Result<std::string>> goto_axis(Axis axis, double deg);
  boost::asio::awaitable<Result<std::string>> goto_azel(double az_deg, double el_deg);

 private:
  boost::asio::awaitable<Result<gs232b::AzEl>> read_position();

  std::shared_ptr<serial::SerialConnection> link_;
  AsyncMutex exchange_lock_;
};

}  // namespace tarnwick
