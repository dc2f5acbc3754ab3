#pragma once

// A Bluetooth LE central held in memory, for tests: adapters and devices are
// added by the test, a device's writes go to a behaviour the test supplies
// (a scripted responder or a firmware model), and the test notifies on its
// characteristics or drops its link.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "ble/central.hpp"

namespace tarnwick::ble {

class MemoryDevice {
 public:
  // Called with each write's bytes, on the writer's thread.
  using Behaviour = std::function<void(const std::string& characteristic_uuid, std::string bytes)>;

  MemoryDevice(boost::asio::any_io_executor executor, PeripheralInfo info,
               std::vector<std::string> characteristic_uuids);

  const PeripheralInfo& info() const { return info_; }
  void set_behaviour(Behaviour behaviour);

  // Sends one notification payload to the subscribers of the characteristic.
  void notify(const std::string& characteristic_uuid, std::string payload);
  // Ends the link as if the device went out of range: streams close, writes
  // and reads fail.
  void drop_link();

  // Failures the stack would report, as its error text.
  void fail_connect(std::optional<std::string> error);
  void fail_discovery(std::optional<std::string> error);

  bool connected() const;
  int connects() const;
  int disconnects() const;
  // Every write, in order, as (characteristic uuid, bytes).
  std::vector<std::pair<std::string, std::string>> writes() const;

 private:
  friend class MemoryPeripheral;
  friend class MemoryCentral;

  boost::asio::any_io_executor executor_;
  PeripheralInfo info_;
  std::vector<std::string> uuids_;
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  bool connected_ = false;
  int connects_ = 0;
  int disconnects_ = 0;
  std::optional<std::string> connect_error_;
  std::optional<std::string> discovery_error_;
  std::vector<std::pair<std::string, NotificationStream>> streams_;
  std::vector<std::pair<std::string, std::string>> writes_;
};

class MemoryCentral final : public Central {
 public:
  explicit MemoryCentral(boost::asio::any_io_executor executor);

  void add_adapter(std::string id);
  // The device is listed by scans of any adapter once a scan has run for
  // `seen_after` scan reads.
  std::shared_ptr<MemoryDevice> add_device(PeripheralInfo info,
                                           std::vector<std::string> characteristic_uuids,
                                           int seen_after = 0);
  bool scanning() const;

  boost::asio::awaitable<Result<std::vector<std::string>>> adapters() override;
  boost::asio::awaitable<Status> start_scan(const std::string& adapter) override;
  boost::asio::awaitable<Status> stop_scan(const std::string& adapter) override;
  boost::asio::awaitable<Result<std::vector<PeripheralInfo>>> peripherals(
      const std::string& adapter) override;
  boost::asio::awaitable<Result<std::shared_ptr<Peripheral>>> connect(
      const PeripheralInfo& peripheral, std::chrono::milliseconds timeout) override;

 private:
  struct Listed {
    std::shared_ptr<MemoryDevice> device;
    int seen_after = 0;
  };
  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::vector<std::string> adapters_;
  std::vector<Listed> devices_;
  bool scanning_ = false;
  int scan_reads_ = 0;
};

}  // namespace tarnwick::ble
