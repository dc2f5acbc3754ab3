/*
 * Fakes a Bluetooth LE stack in memory for tests. MemoryCentral holds the adapters and devices a
 * test adds. connect finds a MemoryDevice by id, marks it connected and returns a MemoryPeripheral
 * that shares that device, so the test's handle and the driver's peripheral see one state, guarded
 * by the device's mutex. Writes are recorded and handed to the test's behaviour, notify fans
 * payloads out to the subscribed streams, and drop_link or disconnect closes those streams. A
 * device's appearance in scans is delayed by counting the peripherals() reads made while scanning.
 */
#include "ble/memory_central.hpp"

#include <algorithm>

namespace tarnwick::ble {

namespace net = boost::asio;

class MemoryPeripheral final : public Peripheral {
 public:
  explicit MemoryPeripheral(std::shared_ptr<MemoryDevice> device) : device_(std::move(device)) {}

  // Characteristic ids are built from the device id and the index: device "d" with two uuids gives
  // "d/char0" and "d/char1". The uuids are passed on as the test gave them. The connection check
  // comes before the error set by fail_discovery.
  net::awaitable<Result<std::vector<CharacteristicInfo>>> discover() override {
    std::lock_guard lock(device_->mutex_);
    if (!device_->connected_) {
      co_return fail("Not connected");
    }
    if (device_->discovery_error_) {
      co_return fail(*device_->discovery_error_);
    }
    std::vector<CharacteristicInfo> out;
    for (std::size_t i = 0; i < device_->uuids_.size(); ++i) {
      out.push_back({device_->info_.id + "/char" + std::to_string(i), device_->uuids_[i]});
    }
    co_return out;
  }

  net::awaitable<Status> write_without_response(const CharacteristicInfo& characteristic,
                                                std::string bytes) override {
    MemoryDevice::Behaviour behaviour;
    {
      std::lock_guard lock(device_->mutex_);
      if (!device_->connected_) {
        co_return fail("Not connected");
      }
      device_->writes_.emplace_back(characteristic.uuid, bytes);
      behaviour = device_->behaviour_;
    }
    // The behaviour is copied under the lock but called after the lock is released. A behaviour
    // that answers by calling notify or drop_link takes the same non-recursive mutex, so calling
    // it under the lock would deadlock.
    if (behaviour) {
      behaviour(characteristic.uuid, std::move(bytes));
    }
    co_return Status{};
  }

  net::awaitable<Result<NotificationStream>> subscribe(
      const CharacteristicInfo& characteristic) override {
    std::lock_guard lock(device_->mutex_);
    if (!device_->connected_) {
      co_return fail("Not connected");
    }
    // Each call makes a new stream on the device's executor, so several subscriptions to one uuid
    // each receive every notify. The uuid is not checked against the device's list.
    auto stream = std::make_shared<serial::MessageQueue>(device_->executor_);
    device_->streams_.emplace_back(characteristic.uuid, stream);
    co_return stream;
  }

  net::awaitable<bool> is_connected() override { co_return device_->connected(); }

  // Counts the call and clears connected_ even when it was already clear. The streams are taken
  // out under the lock and closed after it. Every MemoryPeripheral of this device then fails with
  // "Not connected" until connect succeeds again.
  net::awaitable<Status> disconnect() override {
    std::vector<std::pair<std::string, NotificationStream>> streams;
    {
      std::lock_guard lock(device_->mutex_);
      ++device_->disconnects_;
      device_->connected_ = false;
      streams.swap(device_->streams_);
    }
    for (auto& [uuid, stream] : streams) {
      stream->close();
    }
    co_return Status{};
  }

 private:
  std::shared_ptr<MemoryDevice> device_;
};

MemoryDevice::MemoryDevice(net::any_io_executor executor, PeripheralInfo info,
                           std::vector<std::string> characteristic_uuids)
    : executor_(std::move(executor)),
      info_(std::move(info)),
      uuids_(std::move(characteristic_uuids)) {}

void MemoryDevice::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

// With no stream registered for the uuid, the payload goes nowhere.
void MemoryDevice::notify(const std::string& characteristic_uuid, std::string payload) {
  std::lock_guard lock(mutex_);
  for (auto& [uuid, stream] : streams_) {
    if (uuid == characteristic_uuid) {
      stream->push(payload);
    }
  }
}

// Works like disconnect but does not count a disconnect, so a test can tell a dropped link from a
// requested one.
void MemoryDevice::drop_link() {
  std::vector<std::pair<std::string, NotificationStream>> streams;
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    streams.swap(streams_);
  }
  for (auto& [uuid, stream] : streams) {
    stream->close();
  }
}

void MemoryDevice::fail_connect(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  connect_error_ = std::move(error);
}

void MemoryDevice::fail_discovery(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  discovery_error_ = std::move(error);
}

bool MemoryDevice::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

int MemoryDevice::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

int MemoryDevice::disconnects() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

std::vector<std::pair<std::string, std::string>> MemoryDevice::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

MemoryCentral::MemoryCentral(net::any_io_executor executor) : executor_(std::move(executor)) {}

void MemoryCentral::add_adapter(std::string id) {
  std::lock_guard lock(mutex_);
  adapters_.push_back(std::move(id));
}

std::shared_ptr<MemoryDevice> MemoryCentral::add_device(PeripheralInfo info,
                                                        std::vector<std::string> uuids,
                                                        int seen_after) {
  auto device = std::make_shared<MemoryDevice>(executor_, std::move(info), std::move(uuids));
  std::lock_guard lock(mutex_);
  devices_.push_back({device, seen_after});
  return device;
}

bool MemoryCentral::scanning() const {
  std::lock_guard lock(mutex_);
  return scanning_;
}

net::awaitable<Result<std::vector<std::string>>> MemoryCentral::adapters() {
  std::lock_guard lock(mutex_);
  co_return adapters_;
}

net::awaitable<Status> MemoryCentral::start_scan(const std::string& adapter) {
  std::lock_guard lock(mutex_);
  if (std::find(adapters_.begin(), adapters_.end(), adapter) == adapters_.end()) {
    co_return fail("No such adapter: " + adapter);
  }
  scanning_ = true;
  co_return Status{};
}

net::awaitable<Status> MemoryCentral::stop_scan(const std::string&) {
  std::lock_guard lock(mutex_);
  scanning_ = false;
  co_return Status{};
}

// The adapter is ignored. Each call made while scanning advances scan_reads_, and a device is
// listed once scan_reads_ exceeds its seen_after. With seen_after 2, the first two reads of a scan
// omit it and the third lists it. The count is never reset, so a listed device stays listed after
// stop_scan.
net::awaitable<Result<std::vector<PeripheralInfo>>> MemoryCentral::peripherals(const std::string&) {
  std::lock_guard lock(mutex_);
  std::vector<PeripheralInfo> out;
  if (scanning_) {
    ++scan_reads_;
  }
  for (const auto& d : devices_) {
    if (scan_reads_ > d.seen_after) {
      out.push_back(d.device->info());
    }
  }
  co_return out;
}

// The timeout is ignored. The search does not stop at a match, so the last added device with that
// id is used. A pending fail_connect error is returned without touching the device; otherwise each
// success counts one connect.
net::awaitable<Result<std::shared_ptr<Peripheral>>> MemoryCentral::connect(
    const PeripheralInfo& peripheral, std::chrono::milliseconds) {
  std::shared_ptr<MemoryDevice> device;
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
      if (d.device->info().id == peripheral.id) {
        device = d.device;
      }
    }
  }
  if (!device) {
    co_return fail("Device " + peripheral.id + " not found");
  }
  {
    std::lock_guard lock(device->mutex_);
    if (device->connect_error_) {
      co_return fail(*device->connect_error_);
    }
    device->connected_ = true;
    ++device->connects_;
  }
  co_return std::make_shared<MemoryPeripheral>(device);
}

}  // namespace tarnwick::ble
