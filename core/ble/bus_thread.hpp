#pragma once

// One D-Bus connection served by a thread of its own. sd-bus connections are
// not thread-safe, so every use of the connection and of the objects and
// proxies made on it runs as a job on this thread; other threads only post
// jobs. The Asio threads therefore never wait for the bus.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>

#include "common/result.hpp"

namespace tarnwick::ble {

class BusThread {
 public:
  using Job = std::function<void(BusThread&)>;

  // The system bus as every D-Bus client finds it (DBUS_SYSTEM_BUS_ADDRESS,
  // else the standard socket).
  static Result<std::shared_ptr<BusThread>> open_system();
  // The bus at `address`; with `name`, owning that well-known name.
  static Result<std::shared_ptr<BusThread>> open_address(const std::string& address,
                                                         const std::string& name = {});

  explicit BusThread(std::unique_ptr<sdbus::IConnection> connection);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Runs `job` on the bus thread, in posting order; safe from any thread.
  void post(Job job);
  void post_after(std::chrono::steady_clock::duration delay, Job job);
  // Posts `job` and waits until it has run; never from the bus thread.
  void run(Job job);

  // Bus thread only.
  sdbus::IConnection& connection() { return *connection_; }
  // A proxy for `destination` at `path`, kept for the thread's lifetime so
  // that pending calls made through it stay alive.
  sdbus::IProxy& proxy(const std::string& destination, const std::string& path);

 private:
  void loop();
  void wake();

  std::unique_ptr<sdbus::IConnection> connection_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies_;
  int wake_fd_ = -1;

  std::mutex mutex_;
  std::vector<Job> jobs_;
  std::multimap<std::chrono::steady_clock::time_point, Job> timed_;
  bool stopping_ = false;
  std::thread thread_;
};

// The text of a D-Bus error as the service put it: its message, else its name.
std::string error_text(const sdbus::Error& error);

}  // namespace tarnwick::ble
