#pragma once

// The TS-2000 over its CAT command set. VFO A receives, VFO B transmits;
// mode and tone commands act on the VFO picked by "FR", which is sent before
// each of them and left where it was put.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_mutex.hpp"
#include "common/result.hpp"
#include "radio/mode.hpp"
#include "settings/device_config.hpp"

namespace tarnwick {

namespace serial {
class SerialConnection;
}

class Ts2000 {
 public:
  static constexpr std::chrono::seconds reply_timeout{1};

  // Opens the port, probes with "ID" and switches satellite mode on; the
  // port is closed again when the probe fails.
  static boost::asio::awaitable<Result<std::shared_ptr<Ts2000>>> open(
      const boost::asio::any_io_executor& executor, const RadioConfig& config);

  Ts2000(std::shared_ptr<serial::SerialConnection> link,
         const boost::asio::any_io_executor& executor);

  // Writes the command; nothing comes back.
  boost::asio::awaitable<Status> set(std::string command);
  // Writes the command and answers the text after it of the first line
  // that starts with it, within one second of the write.
  boost::asio::awaitable<Result<std::string>> query(std::string command);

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

  bool simplex() const;
  void set_simplex(bool on);

  // The serial port this device is on, and giving it up at once (see
  // serial::SerialConnection::release).
  const std::string& port() const;
  boost::asio::awaitable<void> release();

 private:
  boost::asio::awaitable<Result<std::uint64_t>> read_frequency(std::string_view command);
  boost::asio::awaitable<Result<Mode>> read_mode(char vfo);
  boost::asio::awaitable<Status> write_mode(char vfo, Mode mode);
  boost::asio::awaitable<Status> write_tone(char vfo, std::optional<double> hz);

  std::shared_ptr<serial::SerialConnection> link_;
  AsyncMutex exchange_lock_;
  mutable std::mutex simplex_mutex_;
  bool simplex_ = false;
};

}  // namespace tarnwick
