#pragma once

// A D-Bus daemon of its own on a socket in a temporary folder, so that the
// simulated Bluetooth stack never touches the machine's system bus.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace tarnwick::sim {

class PrivateBus {
 public:
  // Starts `dbus-daemon` and waits for its address.
  static Result<std::unique_ptr<PrivateBus>> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  PrivateBus(pid_t pid, std::string dir, std::string address);

  pid_t pid_;
  std::string dir_;
  std::string address_;
};

// A private bus that stands in for the system bus: DBUS_SYSTEM_BUS_ADDRESS
// names it while this lives, and is restored afterwards.
class PrivateSystemBus {
 public:
  static Result<std::unique_ptr<PrivateSystemBus>> start();
  ~PrivateSystemBus();

  const std::string& address() const { return bus_->address(); }

 private:
  explicit PrivateSystemBus(std::unique_ptr<PrivateBus> bus);

  std::unique_ptr<PrivateBus> bus_;
  std::optional<std::string> previous_;
};

}  // namespace tarnwick::sim
