#pragma once

// The Bluetooth LE central of Linux: BlueZ's D-Bus API on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS moves it elsewhere). The bus is served by a thread
// of its own; results and notifications reach the Asio runtime by posting.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "ble/central.hpp"
#include "common/result.hpp"

namespace tarnwick::ble {

// Connects to the system bus. Fails only when the bus cannot be reached;
// a missing BlueZ shows up as the error of the first call.
Result<std::shared_ptr<Central>> open_system_central(const boost::asio::any_io_executor& executor);

}  // namespace tarnwick::ble
