/*
 * Runs one sd-bus connection on a dedicated thread that alternates between queued jobs and the
 * bus's poll loop. Other threads hand work over with post or post_after, or with run to wait for
 * it. An eventfd breaks poll so new jobs start at once. Timed jobs sit in a time-ordered map whose
 * earliest entry caps the poll timeout. Proxies are cached per destination and path and used from
 * jobs on the thread.
 */
#include "ble/bus_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include <sdbus-c++/Error.h>

#include "common/log.hpp"

namespace tarnwick::ble {

std::string error_text(const sdbus::Error& error) {
  // Prefers the human-readable message and falls back to the error name when the message is empty.
  return error.getMessage().empty() ? error.getName() : error.getMessage();
}

Result<std::shared_ptr<BusThread>> BusThread::open_system() {
  try {
    return std::make_shared<BusThread>(sdbus::createSystemBusConnection());
  } catch (const sdbus::Error& e) {
    return fail("cannot reach the system D-Bus: " + error_text(e));
  }
}

Result<std::shared_ptr<BusThread>> BusThread::open_address(const std::string& address,
                                                           const std::string& name) {
  try {
    // `name`, when not empty, is requested on this connection before the thread starts serving it.
    auto connection = sdbus::createSessionBusConnectionWithAddress(address);
    if (!name.empty()) {
      connection->requestName(name);
    }
    return std::make_shared<BusThread>(std::move(connection));
  } catch (const sdbus::Error& e) {
    return fail("cannot use the D-Bus at " + address + ": " + error_text(e));
  }
}

BusThread::BusThread(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Started last, after every member is set, because the loop uses them at once.
  thread_ = std::thread([this] { loop(); });
}

BusThread::~BusThread() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex the loop checks, so the loop stops at its next pass after wake() breaks
    // its poll.
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) {
    thread_.join();
  }
  // Jobs that never ran may hold slots and objects of this connection: they
  // go first, then the proxies, then the connection.
  jobs_.clear();
  timed_.clear();
  proxies_.clear();
  connection_.reset();
  ::close(wake_fd_);
}

void BusThread::wake() {
  const std::uint64_t one = 1;
  // Adds one to the eventfd counter; the loop reads it back to zero, so several wakes before a
  // poll act as one.
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

void BusThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake();
}

void BusThread::post_after(std::chrono::steady_clock::duration delay, Job job) {
  {
    std::lock_guard lock(mutex_);
    timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
  }
  wake();
}

// Blocks the caller until the job has run on the bus thread, which is why captures by reference
// are enough. It cannot be called from the bus thread, because that thread would wait on itself.
void BusThread::run(Job job) {
  std::promise<void> done;
  auto finished = done.get_future();
  post([&job, &done](BusThread& bus) {
    job(bus);
    done.set_value();
  });
  finished.wait();
}

sdbus::IProxy& BusThread::proxy(const std::string& destination, const std::string& path) {
  // Created on first use and kept until destruction, so repeated calls on one object reuse one
  // proxy.
  auto& slot = proxies_[{destination, path}];
  if (!slot) {
    slot = sdbus::createProxy(*connection_, destination, path);
  }
  return *slot;
}

void BusThread::loop() {
  static const auto log = logger_for("tarnwick::ble");
  bool reported = false;
  for (;;) {
    std::vector<Job> ready;
    auto next_timer = std::chrono::steady_clock::time_point::max();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
      // Swapping under the lock and running jobs outside it lets jobs post further work without
      // deadlocking; that work runs in the next pass.
      ready.swap(jobs_);
      const auto now = std::chrono::steady_clock::now();
      // Due timers join this pass after the posted jobs; the first remaining timer bounds the
      // coming poll.
      while (!timed_.empty() && timed_.begin()->first <= now) {
        ready.push_back(std::move(timed_.begin()->second));
        timed_.erase(timed_.begin());
      }
      if (!timed_.empty()) {
        next_timer = timed_.begin()->first;
      }
    }
    for (auto& job : ready) {
      try {
        job(*this);
      } catch (const std::exception& e) {
        log->error("D-Bus job failed: {}", e.what());
      }
    }
    ready.clear();

    int timeout_ms = -1;
    pollfd fds[2] = {{-1, 0, 0}, {wake_fd_, POLLIN, 0}};
    try {
      // Dispatches every queued reply and signal before polling, so handlers run here on this
      // thread.
      while (connection_->processPendingRequest()) {
      }
      const auto data = connection_->getEventLoopPollData();
      fds[0] = {data.fd, data.events, 0};
      timeout_ms = data.getPollTimeout();
    } catch (const std::exception& e) {
      // A closed connection cannot recover; keep serving jobs so that their
      // calls fail with the bus's own error instead of hanging.
      if (!reported) {
        log->error("D-Bus connection failed: {}", e.what());
        reported = true;
      }
      timeout_ms = 100;
    }
    // Combines bus and timer deadlines: a bus timeout of -1 (none) and a timer 250 ms away give
    // 250; rounding up avoids waking just before the timer is due.
    if (next_timer != std::chrono::steady_clock::time_point::max()) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(
          next_timer - std::chrono::steady_clock::now());
      const int timer_ms = static_cast<int>(std::max<std::int64_t>(0, until.count()));
      timeout_ms = timeout_ms < 0 ? timer_ms : std::min(timeout_ms, timer_ms);
    }
    ::poll(fds, 2, timeout_ms);
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading resets the counter so the next poll blocks until a new wake.
      [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
    }
  }
}

}  // namespace tarnwick::ble
