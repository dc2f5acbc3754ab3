#pragma once

// A Brantle reachable through the in-memory Bluetooth LE central: one
// adapter, two decoy devices and the device advertising as "Brantle" whose
// UART service is served by the firmware model. Tests hand `central` to the
// driver (or to a server) and reach into `firmware` for faults and records.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "ble/memory_central.hpp"
#include "brantle_firmware.hpp"

namespace tarnwick::sim {

struct InMemoryBrantle {
  std::shared_ptr<ble::MemoryCentral> central;
  std::shared_ptr<ble::MemoryDevice> device;
  std::shared_ptr<BrantleFirmware> firmware;
};

// The firmware runs on a strand of `executor`, on `clock` (the steady clock
// when empty).
InMemoryBrantle make_in_memory_brantle(const boost::asio::any_io_executor& executor,
                                       BrantleFirmware::Clock clock = {});

}  // namespace tarnwick::sim
