#pragma once

// The Bluetooth LE central as the drivers see it: adapters, an unfiltered
// scan, connecting to one peripheral, its characteristics by UUID, writes
// without response and notifications. The platform implementation (BlueZ
// over D-Bus) and the in-memory one used by unit tests both sit behind it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "serial/message_queue.hpp"

namespace tarnwick::ble {

// A peripheral the scan has seen. `id` is the stack's handle for it (for
// BlueZ, the device object path). The stack may report either name field.
struct PeripheralInfo {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> alias;
};

// One characteristic of a connected peripheral; `uuid` is lower case.
struct CharacteristicInfo {
  std::string id;
  std::string uuid;
};

// Notification payloads of one characteristic, in arrival order, each as
// raw bytes in a string. The stream is closed when the link drops or the
// subscription ends; pushing happens on whatever thread the stack uses.
using NotificationStream = std::shared_ptr<serial::MessageQueue>;

// A connected peripheral. Every operation fails with the stack's own error
// text; after the link drops, writes fail and the stream is closed.
class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // Resolves the services and lists every characteristic they hold.
  virtual boost::asio::awaitable<Result<std::vector<CharacteristicInfo>>> discover() = 0;
  virtual boost::asio::awaitable<Status> write_without_response(
      const CharacteristicInfo& characteristic, std::string bytes) = 0;
  virtual boost::asio::awaitable<Result<NotificationStream>> subscribe(
      const CharacteristicInfo& characteristic) = 0;
  // The link state as the stack reports it; false when it cannot be read.
  virtual boost::asio::awaitable<bool> is_connected() = 0;
  virtual boost::asio::awaitable<Status> disconnect() = 0;
};

class Central {
 public:
  virtual ~Central() = default;

  // The adapters' handles in the stack's order (for BlueZ, object paths).
  virtual boost::asio::awaitable<Result<std::vector<std::string>>> adapters() = 0;
  virtual boost::asio::awaitable<Status> start_scan(const std::string& adapter) = 0;
  virtual boost::asio::awaitable<Status> stop_scan(const std::string& adapter) = 0;
  // Every peripheral the adapter knows of, with its current name fields.
  virtual boost::asio::awaitable<Result<std::vector<PeripheralInfo>>> peripherals(
      const std::string& adapter) = 0;
  virtual boost::asio::awaitable<Result<std::shared_ptr<Peripheral>>> connect(
      const PeripheralInfo& peripheral, std::chrono::milliseconds timeout) = 0;
};

}  // namespace tarnwick::ble
