/*
 * Builds a Brantle inside the in-memory Bluetooth LE central: one adapter, two decoy devices and a
 * third device whose UART service is served by a firmware model. Bytes written to RX are posted
 * onto a strand and passed to the firmware, and each payload the firmware notifies goes back out
 * as a TX notification. Both links hold weak pointers, so once the returned shared pointers are
 * released, bytes and payloads are simply dropped.
 */
#include "in_memory_brantle.hpp"

#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "positioner/brantle_codec.hpp"

namespace tarnwick::sim {

namespace net = boost::asio;

InMemoryBrantle make_in_memory_brantle(const net::any_io_executor& executor,
                                       BrantleFirmware::Clock clock) {
  const std::string rx(brantle::nus_rx_uuid);
  const std::string tx(brantle::nus_tx_uuid);
  InMemoryBrantle b;
  b.central = std::make_shared<ble::MemoryCentral>(executor);
  b.central->add_adapter("hci0");
  b.central->add_device({"dev/AA_01", "Brantle Lamp", std::nullopt}, {rx, tx});
  b.central->add_device({"dev/AA_02", std::nullopt, "Brantle-2"}, {rx, tx});
  b.device = b.central->add_device({"dev/AA_03", "Brantle", "Brantle"}, {rx, tx});

  // The firmware is built on this strand and receives its writes through it, so its write() calls
  // never overlap.
  const net::any_io_executor strand = net::make_strand(executor);
  std::weak_ptr<ble::MemoryDevice> device = b.device;
  b.firmware = std::make_shared<BrantleFirmware>(
      strand,
      [device, tx](std::string payload) {
        if (auto d = device.lock()) {
          d->notify(tx, std::move(payload));
        }
      },
      std::move(clock));
  std::weak_ptr<BrantleFirmware> firmware = b.firmware;
  b.device->set_behaviour([firmware, strand, rx](const std::string& uuid, std::string bytes) {
    // Writes to any characteristic other than RX are ignored.
    if (uuid != rx) {
      return;
    }
    net::post(strand, [firmware, bytes = std::move(bytes)] {
      if (auto f = firmware.lock()) {
        f->write(bytes);
      }
    });
  });
  return b;
}

}  // namespace tarnwick::sim
