#pragma once

// A stand-in for BlueZ on a D-Bus of one's choosing: the service org.bluez
// with an object manager, one adapter (/org/bluez/hci0), devices that appear
// once discovery starts (decoys and one peripheral advertising a given name)
// and, on that peripheral, the Nordic UART Service. What the peripheral does
// with the bytes written to RX and what it notifies on TX is plugged in from
// outside (the Brantle firmware model, or an echo in tests). Bluetooth-level
// faults are switched at run time.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.hpp"

namespace tarnwick::ble {
class BusThread;
}

namespace tarnwick::sim {

inline constexpr std::string_view nus_service_uuid = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view nus_rx_uuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view nus_tx_uuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

struct BleFaults {
  bool unseen = false;                         // the peripheral does not advertise
  bool missing_rx = false;                     // its GATT table lacks the NUS RX characteristic
  bool missing_tx = false;                     // ... or the TX characteristic
  bool connect_fails = false;                  // Connect is refused
  std::chrono::milliseconds connect_delay{0};  // Connect answers this late
};

struct StandInOptions {
  std::string name = "Brantle";
  // The name shows only as the device's Alias (no Name property), as BlueZ
  // reports a peripheral whose name came from elsewhere.
  bool name_in_alias_only = false;
  // Named decoys; one more nameless device is always there.
  std::vector<std::string> decoys = {"LE-Headphones", "Kitchen Scale", "Brantle-Mini"};
  // How long after discovery starts the peripheral is seen (decoys at once).
  std::chrono::milliseconds appear_after{150};
  // How long after connecting its services are resolved.
  std::chrono::milliseconds resolve_after{30};
  BleFaults faults;
};

class BluezStandIn {
 public:
  // Bytes written to RX, called on the executor given to `start`, in order.
  using Receiver = std::function<void(std::string bytes)>;
  // One line of what happened, for a wire log; called on the bus thread.
  using Log = std::function<void(std::string_view line)>;

  // Joins the bus at `bus_address` as org.bluez. Blocks briefly: call it
  // from a thread that is not serving the executor.
  static Result<std::unique_ptr<BluezStandIn>> start(const boost::asio::any_io_executor& executor,
                                                     const std::string& bus_address,
                                                     StandInOptions options = {});
  ~BluezStandIn();
  BluezStandIn(const BluezStandIn&) = delete;
  BluezStandIn& operator=(const BluezStandIn&) = delete;

  void on_write(Receiver receiver);
  void on_log(Log log);
  // One TX notification; dropped unless the peripheral is connected and the
  // central has subscribed. Safe from any thread; kept in calling order.
  void notify(std::string payload);

  void set_faults(const BleFaults& faults);
  BleFaults faults() const;
  // The peripheral loses the link: Connected goes false, its GATT objects go.
  void drop_link();
  // The peripheral's device object goes away altogether.
  void remove_device();

  bool connected() const { return connected_.load(); }
  bool discovering() const { return discovering_.load(); }
  bool notifying() const { return notifying_.load(); }

 private:
  struct Impl;
  BluezStandIn() = default;

  std::shared_ptr<ble::BusThread> bus_;
  std::shared_ptr<Impl> impl_;
  mutable std::mutex mutex_;
  Receiver receiver_;
  Log log_;
  BleFaults faults_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> discovering_{false};
  std::atomic<bool> notifying_{false};
};

}  // namespace tarnwick::sim
