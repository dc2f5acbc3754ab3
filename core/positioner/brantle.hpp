#pragma once

// The Brantle positioner over Bluetooth LE: commands are written to the
// Nordic UART Service's RX characteristic, reply lines arrive as TX
// notifications. One reader task turns notifications into reply lines.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "ble/central.hpp"
#include "common/async_mutex.hpp"
#include "common/result.hpp"
#include "positioner/axis.hpp"
#include "positioner/brantle_codec.hpp"
#include "positioner/positioner.hpp"
#include "positioner/track_buffer.hpp"
#include "serial/message_queue.hpp"

namespace tarnwick {

class Brantle final : public TrackBuffer {
 public:
  static constexpr RotatorKind kind = RotatorKind::brantle;
  static constexpr std::chrono::seconds reply_timeout{3};
  static constexpr std::chrono::seconds connect_timeout{15};
  static constexpr std::chrono::milliseconds scan_poll{300};

  // Scans for the device advertising as "Brantle" for at most
  // `scan_timeout`, connects, finds the UART characteristics and subscribes
  // to its replies.
  static boost::asio::awaitable<Result<std::shared_ptr<Brantle>>> connect(
      boost::asio::any_io_executor executor, std::shared_ptr<ble::Central> central,
      std::chrono::milliseconds scan_timeout);

  Brantle(boost::asio::any_io_executor executor, std::shared_ptr<ble::Central> central,
          std::shared_ptr<ble::Peripheral> peripheral, ble::CharacteristicInfo rx,
          ble::NotificationStream notifications);
  ~Brantle() override;
  Brantle(const Brantle&) = delete;
  Brantle& operator=(const Brantle&) = delete;

  // Write, then take the next reply line, whatever it is.
  boost::asio::awaitable<Result<std::string>> request(std::string_view command);
  // Write, then take the first line `accepts` takes; other lines are logged
  // and thrown away. Both wait at most reply_timeout in all.
  boost::asio::awaitable<Result<std::string>> request_matching(std::string_view command,
                                                               bool (*accepts)(std::string_view));

  boost::asio::awaitable<Status> disconnect();
  boost::asio::awaitable<bool> is_connected();
  boost::asio::awaitable<Result<std::string>> firmware_version();
  boost::asio::awaitable<Result<AxisStatus>> axis_status(Axis axis);
  boost::asio::awaitable<Result<std::string>> enable_axis(Axis axis);
  boost::asio::awaitable<Result<std::string>> disable_axis(Axis axis);
  boost::asio::awaitable<Result<std::string>> stop_axis(Axis axis);
  boost::asio::awaitable<Result<std::string>> jog(Axis axis, double deg_per_s);
  boost::asio::awaitable<Result<std::string>> set_jog_velocity(Axis axis, double deg_per_s);
  boost::asio::awaitable<Result<std::string>> home_axis(Axis axis, double deg);
  boost::asio::awaitable<Result<std::string>> goto_axis(Axis axis, double deg);
  boost::asio::awaitable<Result<std::string>> goto_azel(double az_deg, double el_deg);

  boost::asio::awaitable<Result<std::string>> ts_new() override;
  boost::asio::awaitable<Result<std::string>> ts_point(std::int32_t az_tenths,
                                                       std::int32_t el_tenths,
                                                       std::int32_t t_ms) override;
  boost::asio::awaitable<Result<std::string>> ts_prep() override;
  boost::asio::awaitable<Result<std::string>> ts_go() override;
  boost::asio::awaitable<Result<brantle::TrackStatus>> ts_status() override;
  boost::asio::awaitable<Result<std::string>> ts_stop() override;
  boost::asio::awaitable<Result<std::string>> ts_clear() override;

 private:
  boost::asio::awaitable<Result<std::string>> exchange(std::string_view command,
                                                       bool (*accepts)(std::string_view));

  std::shared_ptr<ble::Central> central_;
  std::shared_ptr<ble::Peripheral> peripheral_;
  ble::CharacteristicInfo rx_;
  ble::NotificationStream notifications_;
  std::shared_ptr<serial::MessageQueue> replies_;
  AsyncMutex exchange_lock_;
};

}  // namespace tarnwick
