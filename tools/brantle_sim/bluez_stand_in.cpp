/*
 * Imitates the BlueZ D-Bus service for tests: an object manager at "/", one adapter, scanned
 * devices, and a GATT table exported for the one peripheral that can connect. All D-Bus objects
 * and timers belong to Impl, which is created, used and destroyed only on the bus thread. Public
 * methods reach it through posted jobs that hold a weak pointer, so jobs arriving after
 * destruction do nothing. Discovery adds decoys at once and the peripheral after a delay. Connect
 * is answered after a delay, then GATT is exported and ServicesResolved follows. Bytes written to
 * RX go to the Receiver through a strand. notify() updates the TX Value and signals it. Receiver,
 * Log and faults are shared with other threads under the owner's mutex;
 * connected/discovering/notifying are mirrored into the owner's atomics.
 */
#include "bluez_stand_in.hpp"

#include <cstdint>
#include <map>
#include <set>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "ble/bus_thread.hpp"

namespace tarnwick::sim {

namespace net = boost::asio;
using ble::BusThread;

namespace {

// These use the interface names and adapter path BlueZ itself uses, so clients written for BlueZ
// find the objects where they expect them.
const std::string adapter_iface = "org.bluez.Adapter1";
const std::string device_iface = "org.bluez.Device1";
const std::string service_iface = "org.bluez.GattService1";
const std::string characteristic_iface = "org.bluez.GattCharacteristic1";
const std::string adapter_path = "/org/bluez/hci0";
// Device Information: Manufacturer Name String, a characteristic that is
// neither RX nor TX.
const std::string dis_uuid = "0000180a-0000-1000-8000-00805f9b34fb";
const std::string manufacturer_uuid = "00002a29-0000-1000-8000-00805f9b34fb";

using Options = std::map<std::string, sdbus::Variant>;
using Bytes = std::vector<std::uint8_t>;

// Returned by WriteValue and by StartNotify/StopNotify whenever the peripheral is absent or not
// connected.
sdbus::Error not_connected() {
  return sdbus::Error("org.bluez.Error.NotConnected", "Not connected");
}

// One scanned device. `path` is derived from `address`. A Name property is registered only when
// `name` is set. `object` owns the D-Bus object, whose callbacks hold a raw pointer back to this
// Device; the object is destroyed together with the Device.
struct Device {
  std::string path;
  std::string address;
  std::optional<std::string> name;
  std::string alias;
  std::int16_t rssi = -70;
  bool ours = false;  // the peripheral with the UART service
  bool connected = false;
  bool services_resolved = false;
  std::uint64_t session = 0;  // counts connections, so late timers can tell
  // Holds the deferred reply of a Connect call until the connect timer completes it or a
  // disconnect fails it. While set, further Connect calls get InProgress.
  std::shared_ptr<sdbus::Result<>> pending_connect;
  std::unique_ptr<sdbus::IObject> object;
};

// Makes raw bytes readable in a log line: newline and carriage return become \n and \r, and any
// other control or non-ASCII byte becomes \x with two hex digits. For example, bytes A, Z, CR,
// 0x01 become "AZ\r\x01".
std::string printable(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Everything here lives on the bus thread.
struct BluezStandIn::Impl : std::enable_shared_from_this<Impl> {
  // The strand is built on the caller's executor so that Receiver calls run there one at a time,
  // in the order the writes arrived.
  Impl(BluezStandIn& owner, BusThread& bus, StandInOptions options,
       const net::any_io_executor& executor)
      : owner(owner), bus(bus), options(std::move(options)), strand(net::make_strand(executor)) {}

  BluezStandIn& owner;
  BusThread& bus;
  StandInOptions options;
  net::strand<net::any_io_executor> strand;

  // The root object carries the object manager, so clients can enumerate every object below "/"
  // and receive InterfacesAdded/InterfacesRemoved for the devices and GATT objects.
  std::unique_ptr<sdbus::IObject> root;
  std::unique_ptr<sdbus::IObject> adapter;
  // Unique bus names of the clients that called StartDiscovery. Discovering reads true while this
  // set is non-empty.
  std::set<std::string> discovery_clients;
  std::vector<std::unique_ptr<Device>> devices;
  // Points into `devices`. It stays null until the peripheral has been advertised, and returns to
  // null after remove_ours.
  Device* ours = nullptr;
  bool ours_due = false;  // discovery started, the peripheral not yet seen

  // The order matters: remove_gatt walks it backwards so each characteristic is removed before its
  // service.
  std::vector<std::unique_ptr<sdbus::IObject>> gatt;  // service first, then characteristics
  bool notifying = false;
  // The last bytes written to RX and the last payload notified on TX; the Value getters and
  // ReadValue return these.
  Bytes rx_value;
  Bytes tx_value;

  // The sink is copied under the mutex and called after the lock is released, so a sink that calls
  // on_log or faults() cannot deadlock on the non-recursive mutex.
  void log(std::string_view line) {
    Log sink;
    {
      std::lock_guard lock(owner.mutex_);
      sink = owner.log_;
    }
    if (sink) {
      sink(line);
    }
  }

  // Returns a copy taken under the mutex, because set_faults writes faults_ from other threads.
  BleFaults faults() {
    std::lock_guard lock(owner.mutex_);
    return owner.faults_;
  }

  // Must run before any client call arrives; the discovery methods record the sender, so each
  // client's start and stop are paired separately.
  void build() {
    root = sdbus::createObject(bus.connection(), "/");
    root->addObjectManager();

    adapter = sdbus::createObject(bus.connection(), adapter_path);
    auto* a = adapter.get();
    a->registerMethod("StartDiscovery").onInterface(adapter_iface).implementedAs([this, a] {
      start_discovery(a->getCurrentlyProcessedMessage()->getSender());
    });
    a->registerMethod("StopDiscovery").onInterface(adapter_iface).implementedAs([this, a] {
      stop_discovery(a->getCurrentlyProcessedMessage()->getSender());
    });
    a->registerProperty("Address").onInterface(adapter_iface).withGetter([] {
      return std::string("00:1A:7D:DA:71:13");
    });
    a->registerProperty("Name").onInterface(adapter_iface).withGetter([] {
      return std::string("tarnwick-sim");
    });
    a->registerProperty("Alias").onInterface(adapter_iface).withGetter([] {
      return std::string("tarnwick-sim");
    });
    a->registerProperty("Powered").onInterface(adapter_iface).withGetter([] { return true; });
    a->registerProperty("Discovering").onInterface(adapter_iface).withGetter([this] {
      return !discovery_clients.empty();
    });
    a->finishRegistration();
  }

  // A second start from the same client fails with InProgress. A start from another client only
  // joins the set. Only the first client triggers the signal, the device creation and the
  // appearance timer.
  void start_discovery(const std::string& client) {
    if (discovery_clients.contains(client)) {
      throw sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress");
    }
    const bool first = discovery_clients.empty();
    discovery_clients.insert(client);
    if (!first) {
      return;
    }
    owner.discovering_ = true;
    adapter->emitPropertiesChangedSignal(adapter_iface, {"Discovering"});
    log("discovery started");
    // Devices are created only once. When discovery is restarted, the existing decoys are kept
    // instead of added again; `ours` is handled by advertise, which refuses a second copy.
    if (devices.empty()) {
      int n = 0;
      for (const auto& name : options.decoys) {
        add_device(fmt::format("C4:7D:4F:{:02X}:10:0{}", 0x20 + n, n), name, name, false);
        ++n;
      }
      add_device("F0:99:B6:21:0A:3C", std::nullopt, "F0-99-B6-21-0A-3C", false);
    }
    ours_due = true;
    // The timer holds only a weak pointer, and advertise rechecks ours_due. A discovery stopped
    // before appear_after elapses therefore never shows the peripheral.
    bus.post_after(options.appear_after, [weak = weak_from_this()](BusThread&) {
      if (const auto self = weak.lock()) {
        self->advertise();
      }
    });
  }

  // Stopping for a client that never started fails. Only the last stop clears Discovering and
  // cancels the pending appearance; devices already seen stay on the bus.
  void stop_discovery(const std::string& client) {
    if (discovery_clients.erase(client) == 0) {
      throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
    }
    if (discovery_clients.empty()) {
      owner.discovering_ = false;
      ours_due = false;
      adapter->emitPropertiesChangedSignal(adapter_iface, {"Discovering"});
      log("discovery stopped");
    }
  }

  // The peripheral is seen, unless it is switched off or seen already.
  void advertise() {
    if (!ours_due || ours != nullptr || faults().unseen) {
      return;
    }
    // With name_in_alias_only the device gets no Name property at all, only the Alias carrying the
    // name.
    std::optional<std::string> name;
    if (!options.name_in_alias_only) {
      name = options.name;
    }
    ours = add_device("E8:31:CD:5A:0B:71", name, options.name, true);
    log(fmt::format("'{}' advertising as {}", options.name, ours->path));
  }

  // Builds the device path from the address with colons turned into underscores, as BlueZ names
  // device objects. The peripheral reports RSSI -58. Each decoy reports -75 minus the number of
  // devices already present, so the first decoy gets -75 and the second -76.
  Device* add_device(const std::string& address, std::optional<std::string> name, std::string alias,
                     bool with_uart) {
    auto device = std::make_unique<Device>();
    auto* d = device.get();
    d->address = address;
    d->path = adapter_path + "/dev_" + address;
    for (auto& c : d->path) {
      c = c == ':' ? '_' : c;
    }
    d->name = std::move(name);
    d->alias = std::move(alias);
    d->ours = with_uart;
    d->rssi = static_cast<std::int16_t>(with_uart ? -58 : -75 - static_cast<int>(devices.size()));
    d->object = sdbus::createObject(bus.connection(), d->path);
    auto* o = d->object.get();
    // Registered in the asynchronous form that takes a Result, so the reply can be sent later from
    // a timer instead of from this handler.
    o->registerMethod("Connect")
        .onInterface(device_iface)
        .implementedAs([this, d](sdbus::Result<>&& result) { connect(*d, std::move(result)); });
    o->registerMethod("Disconnect").onInterface(device_iface).implementedAs([this, d] {
      disconnect(*d, "disconnected by the central");
    });
    o->registerProperty("Address").onInterface(device_iface).withGetter([d] { return d->address; });
    o->registerProperty("AddressType").onInterface(device_iface).withGetter([] {
      return std::string("random");
    });
    if (d->name) {
      o->registerProperty("Name").onInterface(device_iface).withGetter([d] { return *d->name; });
    }
    o->registerProperty("Alias").onInterface(device_iface).withGetter([d] { return d->alias; });
    o->registerProperty("Adapter").onInterface(device_iface).withGetter([] {
      return sdbus::ObjectPath(adapter_path);
    });
    o->registerProperty("RSSI").onInterface(device_iface).withGetter([d] { return d->rssi; });
    o->registerProperty("Paired").onInterface(device_iface).withGetter([] { return false; });
    o->registerProperty("Connected").onInterface(device_iface).withGetter([d] {
      return d->connected;
    });
    o->registerProperty("ServicesResolved").onInterface(device_iface).withGetter([d] {
      return d->services_resolved;
    });
    o->registerProperty("UUIDs").onInterface(device_iface).withGetter([d] {
      return d->ours ? std::vector<std::string>{std::string(nus_service_uuid)}
                     : std::vector<std::string>{};
    });
    o->finishRegistration();
    // InterfacesAdded is sent only after registration is finished, so clients reacting to the
    // signal can already read every property.
    o->emitInterfacesAddedSignal();
    devices.push_back(std::move(device));
    return d;
  }

  // Timers look a device up by path instead of keeping a pointer, because the device may have been
  // erased by the time they fire.
  Device* find(const std::string& path) {
    for (auto& d : devices) {
      if (d->path == path) {
        return d.get();
      }
    }
    return nullptr;
  }

  // Only the peripheral can connect, and connect_fails refuses it too. An already-connected device
  // succeeds at once, and a second Connect while one is pending gets InProgress. Otherwise the
  // reply is parked and the session is bumped. The timer completes the connection only if the
  // session still matches. For example, Connect at session 1 followed by Disconnect (session 2)
  // leaves the timer for session 1 doing nothing.
  void connect(Device& d, sdbus::Result<>&& result) {
    if (!d.ours || faults().connect_fails) {
      log(fmt::format("connect to {} refused", d.path));
      result.returnError(sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local"));
      return;
    }
    if (d.connected) {
      result.returnResults();
      return;
    }
    if (d.pending_connect) {
      result.returnError(sdbus::Error("org.bluez.Error.InProgress", "In Progress"));
      return;
    }
    d.pending_connect = std::make_shared<sdbus::Result<>>(std::move(result));
    const auto session = ++d.session;
    bus.post_after(faults().connect_delay,
                   [weak = weak_from_this(), path = d.path, session](BusThread&) {
                     const auto self = weak.lock();
                     if (!self) {
                       return;
                     }
                     if (auto* d = self->find(path); d != nullptr && d->session == session) {
                       self->connected(*d);
                     }
                   });
  }

  void connected(Device& d) {
    // The pending reply is taken out before replying, so the device is no longer seen as
    // connecting once Connected is true.
    auto pending = std::move(d.pending_connect);
    d.pending_connect.reset();
    d.connected = true;
    owner.connected_ = true;
    // Connected is signalled before the Connect reply and before GATT export; ServicesResolved
    // comes resolve_after later. Clients must therefore wait for ServicesResolved before looking
    // for characteristics.
    d.object->emitPropertiesChangedSignal(device_iface, {"Connected"});
    pending->returnResults();
    log(fmt::format("connected to {}", d.path));
    export_gatt(d);
    // The resolve timer checks the session and the Connected state, so a disconnect or reconnect
    // within resolve_after stops a stale ServicesResolved from being raised.
    bus.post_after(options.resolve_after, [weak = weak_from_this(), path = d.path,
                                           session = d.session](BusThread&) {
      const auto self = weak.lock();
      auto* found = self ? self->find(path) : nullptr;
      if (found != nullptr && found->session == session && found->connected) {
        found->services_resolved = true;
        found->object->emitPropertiesChangedSignal(device_iface, {"ServicesResolved"});
      }
    });
  }

  // Bumping the session first invalidates any connect or resolve timer still in flight. A pending
  // Connect is failed even when the device was never connected, and in that case nothing else
  // changes.
  void disconnect(Device& d, std::string_view why) {
    ++d.session;
    if (d.pending_connect) {
      d.pending_connect->returnError(
          sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local"));
      d.pending_connect.reset();
    }
    if (!d.connected) {
      return;
    }
    d.connected = false;
    d.services_resolved = false;
    owner.connected_ = false;
    d.object->emitPropertiesChangedSignal(device_iface, {"Connected", "ServicesResolved"});
    remove_gatt();
    log(fmt::format("{}: {}", d.path, why));
  }

  // Exports a read-only device-information service and the UART service. Faults are read once
  // here, so changes to missing_rx or missing_tx apply from the next connection on. Entries enter
  // `gatt` in the order service0001, char0002, service000a, then RX and TX as present.
  void export_gatt(Device& d) {
    const auto f = faults();
    const auto service_path = d.path + "/service000a";
    add_service(d.path + "/service0001", dis_uuid, d.path);
    add_characteristic(d.path + "/service0001/char0002", manufacturer_uuid, d.path + "/service0001",
                       {"read"});
    add_service(service_path, std::string(nus_service_uuid), d.path);
    if (!f.missing_rx) {
      add_characteristic(service_path + "/char000b", std::string(nus_rx_uuid), service_path,
                         {"write-without-response", "write"});
    }
    if (!f.missing_tx) {
      add_characteristic(service_path + "/char000d", std::string(nus_tx_uuid), service_path,
                         {"notify"});
    }
  }

  // The service stays until remove_gatt; `uuid` and `device` are captured by value because the
  // objects outlive this call.
  void add_service(const std::string& path, const std::string& uuid, const std::string& device) {
    auto object = sdbus::createObject(bus.connection(), path);
    object->registerProperty("UUID").onInterface(service_iface).withGetter([uuid] { return uuid; });
    object->registerProperty("Primary").onInterface(service_iface).withGetter([] { return true; });
    object->registerProperty("Device").onInterface(service_iface).withGetter([device] {
      return sdbus::ObjectPath(device);
    });
    object->finishRegistration();
    object->emitInterfacesAddedSignal();
    gatt.push_back(std::move(object));
  }

  // A characteristic's role is decided by comparing its UUID with the RX and TX UUIDs. Only RX
  // accepts WriteValue, and only TX has Notifying, StartNotify and StopNotify. Any other
  // characteristic just returns fixed bytes.
  void add_characteristic(const std::string& path, const std::string& uuid,
                          const std::string& service, std::vector<std::string> flags) {
    auto object = sdbus::createObject(bus.connection(), path);
    auto* o = object.get();
    const bool is_rx = uuid == nus_rx_uuid;
    const bool is_tx = uuid == nus_tx_uuid;
    o->registerProperty("UUID").onInterface(characteristic_iface).withGetter([uuid] {
      return uuid;
    });
    o->registerProperty("Service").onInterface(characteristic_iface).withGetter([service] {
      return sdbus::ObjectPath(service);
    });
    o->registerProperty("Flags").onInterface(characteristic_iface).withGetter([flags] {
      return flags;
    });
    o->registerProperty("Value").onInterface(characteristic_iface).withGetter([this, is_rx, is_tx] {
      if (is_rx) {
        return rx_value;
      }
      if (is_tx) {
        return tx_value;
      }
      return Bytes{'T', 'a', 'r', 'n', 'w', 'i', 'c', 'k'};
    });
    o->registerMethod("ReadValue")
        .onInterface(characteristic_iface)
        .implementedAs([this, is_rx, is_tx](const Options&) {
          if (is_rx) {
            return rx_value;
          }
          if (is_tx) {
            return tx_value;
          }
          return Bytes{'T', 'a', 'r', 'n', 'w', 'i', 'c', 'k'};
        });
    if (is_rx) {
      o->registerMethod("WriteValue")
          .onInterface(characteristic_iface)
          .implementedAs([this](const Bytes& value, const Options&) { written(value); });
    }
    if (is_tx) {
      o->registerProperty("Notifying").onInterface(characteristic_iface).withGetter([this] {
        return notifying;
      });
      o->registerMethod("StartNotify").onInterface(characteristic_iface).implementedAs([this, o] {
        set_notifying(*o, true);
      });
      o->registerMethod("StopNotify").onInterface(characteristic_iface).implementedAs([this, o] {
        set_notifying(*o, false);
      });
    }
    o->finishRegistration();
    o->emitInterfacesAddedSignal();
    // `tx` is set only after registration is finished, so notify() never signals on a half-built
    // object.
    if (is_tx) {
      tx = o;
    }
    gatt.push_back(std::move(object));
  }

  void remove_gatt() {
    // Notifying is cleared without a signal, since the TX object is about to disappear. `tx` is
    // nulled before the objects are destroyed so notify() cannot reach a dead object.
    set_notifying_quietly(false);
    tx = nullptr;
    // Characteristics before their services, as BlueZ removes them.
    for (auto it = gatt.rbegin(); it != gatt.rend(); ++it) {
      (*it)->emitInterfacesRemovedSignal();
    }
    gatt.clear();
  }

  // Requires the peripheral to be connected. A call that does not change the state succeeds
  // silently, so a repeated StartNotify is harmless.
  void set_notifying(sdbus::IObject& o, bool on) {
    if (ours == nullptr || !ours->connected) {
      throw not_connected();
    }
    if (notifying != on) {
      set_notifying_quietly(on);
      o.emitPropertiesChangedSignal(characteristic_iface, {"Notifying"});
      log(on ? "TX notifications on" : "TX notifications off");
    }
  }

  void set_notifying_quietly(bool on) {
    notifying = on;
    owner.notifying_ = on;
  }

  // The bytes are stored as the RX Value and logged. The Receiver is copied under the mutex, then
  // run on the strand with its own copy of the bytes, so the bus thread never waits on it.
  void written(const Bytes& value) {
    if (ours == nullptr || !ours->connected) {
      throw not_connected();
    }
    rx_value = value;
    std::string bytes(value.begin(), value.end());
    log("RX <- " + printable(bytes));
    Receiver receiver;
    {
      std::lock_guard lock(owner.mutex_);
      receiver = owner.receiver_;
    }
    if (receiver) {
      net::post(strand, [receiver, bytes = std::move(bytes)] { receiver(bytes); });
    }
  }

  // A notification reaches the central as a PropertiesChanged of TX's Value, the way BlueZ reports
  // it. Without a TX object, a subscription and a connection, the payload is only logged.
  void notify(const std::string& payload) {
    if (tx == nullptr || !notifying || ours == nullptr || !ours->connected) {
      log("TX dropped (nobody subscribed): " + printable(payload));
      return;
    }
    tx_value.assign(payload.begin(), payload.end());
    tx->emitPropertiesChangedSignal(characteristic_iface, {"Value"});
    log("TX -> " + printable(payload));
  }

  // Disconnecting first fails any pending Connect and removes the GATT objects. Then
  // InterfacesRemoved is sent, and erasing the Device destroys its D-Bus object. `ours` is cleared
  // last because the erase predicate compares against it.
  void remove_ours() {
    if (ours == nullptr) {
      return;
    }
    disconnect(*ours, "link dropped");
    ours->object->emitInterfacesRemovedSignal();
    log(fmt::format("{} is gone", ours->path));
    std::erase_if(devices, [this](const auto& d) { return d.get() == ours; });
    ours = nullptr;
  }

  // Switching unseen on removes the peripheral only while it is not connected; a connected one
  // stays. Switching unseen off re-advertises it, which takes effect only while discovery wants
  // it.
  void faults_changed(const BleFaults& f) {
    if (f.unseen && ours != nullptr && !ours->connected) {
      remove_ours();
    } else if (!f.unseen) {
      advertise();
    }
  }

  // The TX characteristic object, owned by `gatt`; null whenever no GATT table is exported.
  sdbus::IObject* tx = nullptr;
};

// Opens a bus connection under the name org.bluez. Impl is created and built inside a blocking run
// on the bus thread, which is why the error can be captured by reference. faults_ is seeded first
// so Impl's first reads see the configured faults.
Result<std::unique_ptr<BluezStandIn>> BluezStandIn::start(const net::any_io_executor& executor,
                                                          const std::string& bus_address,
                                                          StandInOptions options) {
  auto bus = BusThread::open_address(bus_address, "org.bluez");
  if (!bus) {
    return fail(bus.error());
  }
  std::unique_ptr<BluezStandIn> self(new BluezStandIn());
  self->bus_ = std::move(*bus);
  self->faults_ = options.faults;
  std::optional<std::string> error;
  auto* raw = self.get();
  self->bus_->run([&](BusThread& b) {
    try {
      raw->impl_ = std::make_shared<Impl>(*raw, b, std::move(options), executor);
      raw->impl_->build();
    } catch (const sdbus::Error& e) {
      error = ble::error_text(e);
      // On failure Impl is dropped right away on the bus thread. Returning the error then destroys
      // `self`, whose destructor finds no Impl left.
      raw->impl_.reset();
    }
  });
  if (error) {
    return fail("cannot set up the BlueZ stand-in: " + *error);
  }
  return self;
}

// Impl is destroyed on the bus thread, where its D-Bus objects live. Timers and posted jobs still
// queued hold weak pointers and then do nothing.
BluezStandIn::~BluezStandIn() {
  if (bus_) {
    bus_->run([this](BusThread&) { impl_.reset(); });
  }
}

// A new Receiver applies to writes handled after it is stored; deliveries already posted keep
// their own copy of the old one.
void BluezStandIn::on_write(Receiver receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
}

void BluezStandIn::on_log(Log log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

void BluezStandIn::notify(std::string payload) {
  bus_->post([weak = std::weak_ptr<Impl>(impl_), payload = std::move(payload)](BusThread&) {
    if (const auto impl = weak.lock()) {
      impl->notify(payload);
    }
  });
}

// faults_ is updated under the lock before the change is posted. Code on the bus thread reading
// faults() therefore already sees the new values when faults_changed runs.
void BluezStandIn::set_faults(const BleFaults& faults) {
  {
    std::lock_guard lock(mutex_);
    faults_ = faults;
  }
  bus_->post([weak = std::weak_ptr<Impl>(impl_), faults](BusThread&) {
    if (const auto impl = weak.lock()) {
      impl->faults_changed(faults);
    }
  });
}

BleFaults BluezStandIn::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// Does nothing if the peripheral has not appeared. The device object itself stays, so it can be
// connected again.
void BluezStandIn::drop_link() {
  bus_->post([weak = std::weak_ptr<Impl>(impl_)](BusThread&) {
    if (const auto impl = weak.lock(); impl && impl->ours != nullptr) {
      impl->disconnect(*impl->ours, "link dropped");
    }
  });
}

// After this the peripheral comes back only if unseen is switched off again during a discovery.
void BluezStandIn::remove_device() {
  bus_->post([weak = std::weak_ptr<Impl>(impl_)](BusThread&) {
    if (const auto impl = weak.lock()) {
      impl->remove_ours();
    }
  });
}

}  // namespace tarnwick::sim
