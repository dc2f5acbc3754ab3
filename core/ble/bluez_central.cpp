/*
 * Bridges coroutines on an Asio executor to BlueZ on D-Bus, where every D-Bus call runs as a job
 * on the BusThread and its answer returns as an awaitable Result. `on_bus` is the single crossing
 * point: a job receives a Reply, and the first Reply call resumes the awaiting coroutine on its
 * own executor. BluezCentral lists adapters and devices from GetManagedObjects snapshots and
 * creates a Link on connect. BluezPeripheral shares that Link with the signal matches set up by
 * `watch_link`. Those matches mark the Link lost or resolved, which fails or wakes pending
 * discovery and closes open notification streams.
 */
#include "ble/bluez_central.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ble/bus_thread.hpp"
#include "common/text.hpp"

namespace tarnwick::ble {

namespace net = boost::asio;

namespace {

const std::string bluez_service = "org.bluez";
const std::string object_manager_iface = "org.freedesktop.DBus.ObjectManager";
const std::string properties_iface = "org.freedesktop.DBus.Properties";
const std::string adapter_iface = "org.bluez.Adapter1";
const std::string device_iface = "org.bluez.Device1";
const std::string characteristic_iface = "org.bluez.GattCharacteristic1";

// BlueZ resolves services within seconds of connecting; a device that never
// finishes is reported rather than waited for without end.
constexpr auto services_timeout = std::chrono::seconds(30);

using Properties = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Properties>>;

// Completion of a job on the bus thread; the first call counts, later ones
// are ignored, and the result is posted to the waiting coroutine's executor.
template <class V>
using Reply = std::function<void(Result<V>)>;
template <class V>
using BusJob = std::function<void(BusThread&, Reply<V>)>;

// Not a coroutine itself: the job is complete before anything is awaited,
// and the result goes to the executor of the coroutine that awaits it.
template <class V>
net::awaitable<Result<V>> on_bus(std::shared_ptr<BusThread> bus, BusJob<V> job) {
  // The initiation function runs immediately on the calling thread and only queues the job; the
  // coroutine suspends until `reply` posts back to the handler's executor.
  return net::async_initiate<const net::use_awaitable_t<>&, void(Result<V>)>(
      [bus = std::move(bus), job = std::move(job)](auto handler) mutable {
        using Handler = decltype(handler);
        // Shared by the reply and the posted completion, so the handler outlives this lambda
        // however late the bus thread answers.
        struct Pending {
          std::optional<Handler> handler;
          // Keeps the coroutine's executor counted as busy until the result is delivered, so its
          // run loop does not return while a bus job is pending.
          std::optional<net::executor_work_guard<net::any_io_executor>> work;
          std::atomic<bool> done{false};
        };
        // Read before `handler` is moved into Pending; the result is posted to this executor, not
        // run on the bus thread.
        const net::any_io_executor executor = net::get_associated_executor(handler);
        auto pending = std::make_shared<Pending>();
        pending->handler.emplace(std::move(handler));
        pending->work.emplace(executor);
        Reply<V> reply = [pending, executor](Result<V> result) {
          if (pending->done.exchange(true)) {
            return;
          }
          net::post(executor, [pending, result = std::move(result)]() mutable {
            // The handler is moved out and the guard released before it runs, so Pending holds
            // nothing while the coroutine resumes.
            auto finish = std::move(*pending->handler);
            pending->handler.reset();
            pending->work.reset();
            std::move(finish)(std::move(result));
          });
        };
        // Exceptions thrown while the job starts become failed results, so an awaiting coroutine
        // is not left without an answer.
        bus->post([job = std::move(job), reply](BusThread& b) {
          try {
            job(b, reply);
          } catch (const sdbus::Error& e) {
            reply(fail(error_text(e)));
          } catch (const std::exception& e) {
            reply(fail(e.what()));
          }
        });
      },
      net::use_awaitable);
}

using ReplyHandler = std::function<void(sdbus::MethodReply&, const sdbus::Error*)>;

// An asynchronous call to BlueZ; `timeout` zero is the bus's default.
template <class... Args>
void call(BusThread& bus, const std::string& path, const std::string& iface,
          const std::string& method, std::chrono::microseconds timeout, ReplyHandler done,
          const Args&... args) {
  // Proxies are cached by the BusThread per destination and path, so repeated calls to one object
  // reuse a proxy.
  auto& proxy = bus.proxy(bluez_service, path);
  auto message = proxy.createMethodCall(iface, method);
  ((void)(message << args), ...);
  // `done` runs on the bus thread when the reply or error arrives; a zero timeout count is passed
  // as zero.
  proxy.callMethod(
      message,
      [done = std::move(done)](sdbus::MethodReply& reply, const sdbus::Error* error) {
        // A handler that throws sdbus::Error, for example while reading a reply of the wrong
        // shape, is called again with an empty reply and that error; Reply's first-call rule makes
        // the second call a no-op if the first already answered.
        try {
          done(reply, error);
        } catch (const sdbus::Error& e) {
          sdbus::MethodReply none;
          done(none, &e);
        }
      },
      static_cast<std::uint64_t>(timeout.count()));
}

// Adapts a Reply<void> to a call handler: success when no error, otherwise a failure carrying the
// error's text.
ReplyHandler status_of(Reply<void> reply) {
  return [reply = std::move(reply)](sdbus::MethodReply&, const sdbus::Error* error) {
    reply(error != nullptr ? Status(fail(error_text(*error))) : Status{});
  };
}

// One snapshot of every BlueZ object, keyed by path, from the object manager at the root path.
void managed_objects(BusThread& bus, std::function<void(Result<ManagedObjects>)> done) {
  call(bus, "/", object_manager_iface, "GetManagedObjects", {},
       [done = std::move(done)](sdbus::MethodReply& reply, const sdbus::Error* error) {
         if (error != nullptr) {
           done(fail(error_text(*error)));
           return;
         }
         ManagedObjects objects;
         reply >> objects;
         done(std::move(objects));
       });
}

// Empty when the property is missing or does not hold a string.
std::optional<std::string> string_property(const Properties& properties, const std::string& name) {
  const auto it = properties.find(name);
  if (it == properties.end() || !it->second.containsValueOfType<std::string>()) {
    return std::nullopt;
  }
  return it->second.get<std::string>();
}

// False when the property is missing, is not a bool, or is false.
bool bool_property(const Properties& properties, const std::string& name) {
  const auto it = properties.find(name);
  return it != properties.end() && it->second.containsValueOfType<bool>() && it->second.get<bool>();
}

// Picks the characteristic objects under one device path; for device /a/dev_1 the prefix /a/dev_1/
// takes /a/dev_1/service1/char2 but not /a/dev_10/x. UUIDs are lowercased, empty when absent, and
// results follow the map's path order.
std::vector<CharacteristicInfo> characteristics_of(const ManagedObjects& objects,
                                                   const std::string& device) {
  std::vector<CharacteristicInfo> found;
  const auto prefix = device + "/";
  for (const auto& [path, interfaces] : objects) {
    const auto it = interfaces.find(characteristic_iface);
    if (path.rfind(prefix, 0) != 0 || it == interfaces.end()) {
      continue;
    }
    found.push_back({path, to_lower(string_property(it->second, "UUID").value_or(""))});
  }
  return found;
}

// Match rule for PropertiesChanged signals on one object path whose first argument, the interface
// name, equals `interface_arg`.
std::string rule(const std::string& path, const std::string& interface_arg) {
  return "type='signal',interface='" + properties_iface + "',member='PropertiesChanged',path='" +
         path + "',arg0='" + interface_arg + "'";
}

// One subscription: its stream and the match that feeds it.
struct Subscription {
  NotificationStream stream;
  sdbus::Slot watch;
  bool open = true;

  // Idempotent, so a stream closed by a Notifying change is not closed again when the link is
  // lost.
  void close() {
    if (open) {
      open = false;
      stream->close();
    }
  }
};

// What the bus thread knows of one connected device. Touched only there.
struct Link {
  std::string device;
  bool connected = false;
  bool services_resolved = false;
  std::vector<std::shared_ptr<Subscription>> subscriptions;
  std::vector<Reply<void>> resolve_waiters;
  std::vector<sdbus::Slot> watches;

  // Waiters are moved out before they are called, so a waiter that touches the Link sees an empty
  // list; the clear leaves the moved-from vector in a known state.
  void lost(const std::string& why) {
    connected = false;
    services_resolved = false;
    for (auto& s : subscriptions) {
      s->close();
    }
    auto waiters = std::move(resolve_waiters);
    resolve_waiters.clear();
    for (auto& w : waiters) {
      w(fail(why));
    }
  }

  // Wakes every discover() waiting for service resolution with success.
  void resolved() {
    services_resolved = true;
    auto waiters = std::move(resolve_waiters);
    resolve_waiters.clear();
    for (auto& w : waiters) {
      w(Status{});
    }
  }
};

// Follows the device's link: Connected and ServicesResolved changes, the
// device object going away, and BlueZ itself leaving the bus.
void watch_link(BusThread& bus, const std::shared_ptr<Link>& link) {
  // Matches hold only weak references, so they do not keep the Link alive; the Link owns the match
  // slots, and destroying it removes them.
  std::weak_ptr<Link> weak = link;
  auto& connection = bus.connection();
  link->watches.push_back(
      connection.addMatch(rule(link->device, device_iface), [weak](sdbus::Message& m) {
        const auto l = weak.lock();
        if (!l) {
          return;
        }
        std::string iface;
        Properties changed;
        // One signal can carry both Connected=false and ServicesResolved=true; each is handled
        // independently, in that order.
        m >> iface >> changed;
        if (const auto it = changed.find("Connected"); it != changed.end() &&
                                                       it->second.containsValueOfType<bool>() &&
                                                       !it->second.get<bool>()) {
          l->lost("Not connected");
        }
        if (bool_property(changed, "ServicesResolved")) {
          l->resolved();
        }
      }));
  link->watches.push_back(connection.addMatch(
      "type='signal',interface='" + object_manager_iface + "',member='InterfacesRemoved',path='/'",
      [weak](sdbus::Message& m) {
        const auto l = weak.lock();
        if (!l) {
          return;
        }
        sdbus::ObjectPath path;
        std::vector<std::string> interfaces;
        m >> path >> interfaces;
        // Fires only when the Device1 interface of this exact device is removed; other objects and
        // interfaces are ignored.
        if (path == l->device &&
            std::find(interfaces.begin(), interfaces.end(), device_iface) != interfaces.end()) {
          l->lost("the device is gone");
        }
      }));
  link->watches.push_back(connection.addMatch(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
          bluez_service + "'",
      [weak](sdbus::Message& m) {
        const auto l = weak.lock();
        if (!l) {
          return;
        }
        std::string name;
        std::string old_owner;
        std::string new_owner;
        m >> name >> old_owner >> new_owner;
        // An empty new owner means the org.bluez name was released; a change to a new owner is not
        // treated as a loss.
        if (new_owner.empty()) {
          l->lost("BlueZ left the bus");
        }
      }));
}

// One connected device; every method reaches BlueZ through `on_bus` and shares `link_` with the
// bus thread's signal handlers.
class BluezPeripheral : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<BusThread> bus, net::any_io_executor executor,
                  std::shared_ptr<Link> link)
      : bus_(std::move(bus)), executor_(std::move(executor)), link_(std::move(link)) {}

  ~BluezPeripheral() override {
    // The link's matches belong to the bus thread: they end there.
    bus_->post([link = std::move(link_)](BusThread&) mutable { link.reset(); });
  }

  net::awaitable<Result<std::vector<CharacteristicInfo>>> discover() override {
    // The Link is captured by value so the job keeps it alive even if this peripheral is destroyed
    // meanwhile.
    auto link = link_;
    return on_bus<std::vector<CharacteristicInfo>>(
        bus_, [link](BusThread& bus, Reply<std::vector<CharacteristicInfo>> reply) {
          // Fetches a fresh snapshot after resolution, since the first snapshot was taken before
          // the characteristic objects existed.
          auto list = [link, reply, b = &bus] {
            managed_objects(*b, [link, reply](Result<ManagedObjects> objects) {
              if (!objects) {
                reply(fail(objects.error()));
                return;
              }
              reply(characteristics_of(*objects, link->device));
            });
          };
          managed_objects(bus, [link, reply, list, b = &bus](Result<ManagedObjects> objects) {
            if (!objects) {
              reply(fail(objects.error()));
              return;
            }
            const auto device = objects->find(sdbus::ObjectPath(link->device));
            if (device == objects->end() || !device->second.contains(device_iface)) {
              reply(fail("the device is gone"));
              return;
            }
            // Either the link has seen ServicesResolved or BlueZ already reports it, so the first
            // snapshot already lists the characteristics.
            if (link->services_resolved ||
                bool_property(device->second.at(device_iface), "ServicesResolved")) {
              reply(characteristics_of(*objects, link->device));
              return;
            }
            if (!link->connected) {
              reply(fail("Not connected"));
              return;
            }
            // Waiter and timer share `reply`; whichever calls first decides the result, and the
            // other call is ignored.
            link->resolve_waiters.push_back([reply, list](Status resolved) {
              if (resolved) {
                list();
              } else {
                reply(fail(resolved.error()));
              }
            });
            // The timer is not cancelled after success; it fires later against an already answered
            // reply and has no effect.
            b->post_after(services_timeout, [reply](BusThread&) {
              reply(fail("the services were not resolved within 30 s"));
            });
          });
        });
  }

  net::awaitable<Status> write_without_response(const CharacteristicInfo& characteristic,
                                                std::string bytes) override {
    const auto path = characteristic.id;
    return on_bus<void>(bus_, [path, bytes = std::move(bytes)](BusThread& bus, Reply<void> reply) {
      // The write type "command" asks BlueZ for a write without response.
      const std::map<std::string, sdbus::Variant> options{
          {"type", sdbus::Variant(std::string("command"))}};
      call(bus, path, characteristic_iface, "WriteValue", {}, status_of(reply),
           std::vector<std::uint8_t>(bytes.begin(), bytes.end()), options);
    });
  }

  net::awaitable<Result<NotificationStream>> subscribe(
      const CharacteristicInfo& characteristic) override {
    auto link = link_;
    const auto path = characteristic.id;
    // The stream is created before the job is queued and bound to this peripheral's executor; the
    // bus thread only pushes into it.
    auto stream = std::make_shared<serial::MessageQueue>(executor_);
    return on_bus<NotificationStream>(bus_, [link, path, stream](BusThread& bus,
                                                                 Reply<NotificationStream> reply) {
      auto subscription = std::make_shared<Subscription>();
      subscription->stream = stream;
      std::weak_ptr<Subscription> weak = subscription;
      // The match goes first, so no notification after StartNotify is missed.
      subscription->watch =
          bus.connection().addMatch(rule(path, characteristic_iface), [weak](sdbus::Message& m) {
            const auto s = weak.lock();
            if (!s || !s->open) {
              return;
            }
            std::string iface;
            Properties changed;
            m >> iface >> changed;
            if (const auto it = changed.find("Value");
                it != changed.end() &&
                it->second.containsValueOfType<std::vector<std::uint8_t>>()) {
              const auto value = it->second.get<std::vector<std::uint8_t>>();
              s->stream->push(std::string(value.begin(), value.end()));
            }
            if (const auto it = changed.find("Notifying"); it != changed.end() &&
                                                           it->second.containsValueOfType<bool>() &&
                                                           !it->second.get<bool>()) {
              s->close();
            }
          });
      // Registered before StartNotify so a loss of link during the call still closes this stream.
      link->subscriptions.push_back(subscription);
      call(bus, path, characteristic_iface, "StartNotify", {},
           [link, subscription, reply](sdbus::MethodReply&, const sdbus::Error* error) {
             if (error != nullptr) {
               subscription->close();
               // On failure the subscription leaves the Link, dropping its match slot with it.
               std::erase(link->subscriptions, subscription);
               reply(fail(error_text(*error)));
               return;
             }
             // A link lost before StartNotify answered still yields the stream, already closed,
             // rather than an open stream with no source.
             if (!link->connected) {
               subscription->close();
             }
             reply(subscription->stream);
           });
    });
  }

  // Reads Device1.Connected through Properties.Get; a failed read or a non-bool value counts as
  // not connected.
  net::awaitable<bool> is_connected() override {
    const auto device = link_->device;
    BusJob<bool> job = [device](BusThread& bus, Reply<bool> reply) {
      call(
          bus, device, properties_iface, "Get", {},
          [reply](sdbus::MethodReply& answer, const sdbus::Error* error) {
            if (error != nullptr) {
              reply(fail(error_text(*error)));
              return;
            }
            sdbus::Variant value;
            answer >> value;
            reply(value.containsValueOfType<bool>() && value.get<bool>());
          },
          device_iface, std::string("Connected"));
    };
    const auto state = co_await on_bus<bool>(bus_, std::move(job));
    co_return state.value_or(false);
  }

  net::awaitable<Status> disconnect() override {
    auto link = link_;
    return on_bus<void>(bus_, [link](BusThread& bus, Reply<void> reply) {
      call(bus, link->device, device_iface, "Disconnect", {},
           [link, reply](sdbus::MethodReply&, const sdbus::Error* error) {
             if (error != nullptr) {
               reply(fail(error_text(*error)));
               return;
             }
             // The link is marked lost right away, without waiting for the Connected signal, so
             // pending discovery and open streams end with "disconnected".
             link->lost("disconnected");
             reply(Status{});
           });
    });
  }

 private:
  std::shared_ptr<BusThread> bus_;
  net::any_io_executor executor_;
  std::shared_ptr<Link> link_;
};

// Entry point for adapters and devices; it holds no state beyond the bus and the executor that new
// peripherals report to.
class BluezCentral : public Central {
 public:
  BluezCentral(std::shared_ptr<BusThread> bus, net::any_io_executor executor)
      : bus_(std::move(bus)), executor_(std::move(executor)) {}

  net::awaitable<Result<std::vector<std::string>>> adapters() override {
    return on_bus<std::vector<std::string>>(
        bus_, [](BusThread& bus, Reply<std::vector<std::string>> reply) {
          managed_objects(bus, [reply](Result<ManagedObjects> objects) {
            if (!objects) {
              reply(fail(objects.error()));
              return;
            }
            std::vector<std::string> found;
            for (const auto& [path, interfaces] : *objects) {
              // Any object exposing Adapter1 counts as an adapter; its object path is what
              // start_scan, stop_scan and peripherals expect.
              if (interfaces.contains(adapter_iface)) {
                found.push_back(path);
              }
            }
            reply(std::move(found));
          });
        });
  }

  net::awaitable<Status> start_scan(const std::string& adapter) override {
    return adapter_call(adapter, "StartDiscovery");
  }

  net::awaitable<Status> stop_scan(const std::string& adapter) override {
    return adapter_call(adapter, "StopDiscovery");
  }

  net::awaitable<Result<std::vector<PeripheralInfo>>> peripherals(
      const std::string& adapter) override {
    return on_bus<std::vector<PeripheralInfo>>(
        bus_, [adapter](BusThread& bus, Reply<std::vector<PeripheralInfo>> reply) {
          managed_objects(bus, [adapter, reply](Result<ManagedObjects> objects) {
            if (!objects) {
              reply(fail(objects.error()));
              return;
            }
            std::vector<PeripheralInfo> found;
            for (const auto& [path, interfaces] : *objects) {
              const auto it = interfaces.find(device_iface);
              if (it == interfaces.end()) {
                continue;
              }
              const auto& properties = it->second;
              // Devices are matched to the adapter by their Adapter property; a device without a
              // valid object path there is skipped.
              const auto owner = properties.find("Adapter");
              if (owner == properties.end() ||
                  !owner->second.containsValueOfType<sdbus::ObjectPath>() ||
                  owner->second.get<sdbus::ObjectPath>() != adapter) {
                continue;
              }
              found.push_back({path, string_property(properties, "Name"),
                               string_property(properties, "Alias")});
            }
            reply(std::move(found));
          });
        });
  }

  net::awaitable<Result<std::shared_ptr<Peripheral>>> connect(
      const PeripheralInfo& peripheral, std::chrono::milliseconds timeout) override {
    const auto device = peripheral.id;
    BusJob<std::shared_ptr<Link>> job = [device, timeout](BusThread& bus,
                                                          Reply<std::shared_ptr<Link>> reply) {
      // The Link and its watches exist before Connect is sent, so a disconnect signal that arrives
      // right after success is not missed.
      auto link = std::make_shared<Link>();
      link->device = device;
      watch_link(bus, link);
      call(bus, device, device_iface, "Connect", timeout,
           [link, reply, b = &bus](sdbus::MethodReply&, const sdbus::Error* error) {
             if (error == nullptr) {
               // `connected` is set only here and cleared by Link::lost; discover and subscribe
               // check it.
               link->connected = true;
               reply(link);
               return;
             }
             // A connection still being made when the time is up is
             // called off, as BlueZ does on Disconnect.
             if (error->getName() == "org.freedesktop.DBus.Error.NoReply" ||
                 error->getName() == "org.freedesktop.DBus.Error.Timeout") {
               call(*b, link->device, device_iface, "Disconnect", {},
                    [](sdbus::MethodReply&, const sdbus::Error*) {});
             }
             reply(fail(error_text(*error)));
           });
    };
    // On the coroutine side after the bus job answers; the Link is wrapped in a peripheral bound
    // to this central's bus and executor.
    const auto linked = co_await on_bus<std::shared_ptr<Link>>(bus_, std::move(job));
    if (!linked) {
      co_return fail(linked.error());
    }
    co_return std::make_shared<BluezPeripheral>(bus_, executor_, *linked);
  }

 private:
  // Calls an Adapter1 method with no arguments on the adapter path and returns only success or the
  // error text.
  net::awaitable<Status> adapter_call(const std::string& adapter, std::string method) {
    return on_bus<void>(bus_, [adapter, method](BusThread& bus, Reply<void> reply) {
      call(bus, adapter, adapter_iface, method, {}, status_of(reply));
    });
  }

  std::shared_ptr<BusThread> bus_;
  net::any_io_executor executor_;
};

}  // namespace

// Fails only if the system bus connection cannot be made; nothing is sent to BlueZ here.
Result<std::shared_ptr<Central>> open_system_central(const net::any_io_executor& executor) {
  auto bus = BusThread::open_system();
  if (!bus) {
    return fail(bus.error());
  }
  return std::make_shared<BluezCentral>(std::move(*bus), executor);
}

}  // namespace tarnwick::ble
