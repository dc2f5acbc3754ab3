#pragma once

// The IC-9700 over CI-V on its USB serial port. Main is the receiver the
// station tunes directly; Sub is reached through a bracket that selects Sub,
// sends the command and selects Main again under one hold of the lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_mutex.hpp"
#include "common/result.hpp"
#include "radio/civ_codec.hpp"
#include "radio/mode.hpp"
#include "settings/device_config.hpp"

namespace tarnwick {

namespace serial {
class SerialConnection;
}

class Ic9700 {
 public:
  static constexpr std::chrono::seconds reply_timeout{1};

  // Opens the port, probes with the transceiver-ID request and switches
  // satellite mode on; the port is closed again when the probe fails.
  static boost::asio::awaitable<Result<std::shared_ptr<Ic9700>>> open(
      const boost::asio::any_io_executor& executor, const RadioConfig& config);

  Ic9700(std::shared_ptr<serial::SerialConnection> link,
         const boost::asio::any_io_executor& executor, std::uint8_t address);

  // One frame out, its reply's data back (empty for OK), under the lock.
  boost::asio::awaitable<Result<civ::Bytes>> exchange(std::uint8_t command,
                                                      std::optional<std::uint8_t> sub,
                                                      civ::Bytes data = {});
  // Select Sub, the command, select Main, all under one hold of the lock.
  boost::asio::awaitable<Result<civ::Bytes>> on_sub(std::uint8_t command,
                                                    std::optional<std::uint8_t> sub,
                                                    civ::Bytes data = {});

  boost::asio::awaitable<Status> set_satellite_mode(bool on);
  boost::asio::awaitable<Result<std::uint64_t>> get_frequency();
  boost::asio::awaitable<Status> set_frequency(std::uint64_t hz);
  boost::asio::awaitable<Result<Mode>> get_mode();
  boost::asio::awaitable<Status> set_mode(Mode mode);
  boost::asio::awaitable<Result<std::uint64_t>> get_sub_frequency();
  boost::asio::awaitable<Status> set_sub_frequency(std::uint64_t hz);
  boost::asio::awaitable<Result<Mode>> get_sub_mode();
  boost::asio::awaitable<Status> set_sub_mode(Mode mode);
  boost::asio::awaitable<Result<bool>> get_ptt();
  boost::asio::awaitable<Status> set_ctcss_tone(std::optional<double> hz);
  boost::asio::awaitable<Status> set_sub_ctcss_tone(std::optional<double> hz);
  // With an offset: the offset, then its direction; without: simplex.
  boost::asio::awaitable<Status> set_duplex(std::optional<std::int64_t> offset_hz);

  RadioLayout layout() const;
  void set_layout(RadioLayout layout);
  std::uint8_t address() const { return address_; }

  // The serial port this device is on, and giving it up at once (see
  // serial::SerialConnection::release).
  const std::string& port() const;
  boost::asio::awaitable<void> release();

 private:
  // The exchange proper; the caller holds the lock.
  boost::asio::awaitable<Result<civ::Bytes>> exchange_locked(std::uint8_t command,
                                                             std::optional<std::uint8_t> sub,
                                                             const civ::Bytes& data);
  boost::asio::awaitable<Result<civ::Bytes>> transact(std::uint8_t command,
                                                      std::optional<std::uint8_t> sub,
                                                      const civ::Bytes& data);
  boost::asio::awaitable<Status> tone_steps(std::optional<double> hz, bool sub);

  std::shared_ptr<serial::SerialConnection> link_;
  AsyncMutex exchange_lock_;
  std::uint8_t address_;
  mutable std::mutex layout_mutex_;
  RadioLayout layout_ = RadioLayout::satellite;
};

}  // namespace tarnwick
