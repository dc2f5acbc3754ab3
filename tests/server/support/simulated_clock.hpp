#pragma once

// A session clock that stands still until the test moves it, so a pass of
// minutes runs in milliseconds and every instant a session reads is known.

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/motion_options.hpp"
#include "tracking/session_clock.hpp"

namespace tarnwick::testing {

class SimulatedClock final : public SessionClock {
 public:
  explicit SimulatedClock(UtcTime start) : now_(start) {}

  UtcTime now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set(UtcTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // How many sleeps have begun: a session that sleeps again has done the
  // work between two sleeps.
  int sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // The length of every sleep begun, in order.
  std::vector<std::chrono::nanoseconds> sleep_lengths() const {
    std::lock_guard lock(mutex_);
    return lengths_;
  }

  // Whether someone sleeps on this clock and every sleep ends after now:
  // nothing will happen until the clock is moved.
  bool idle() const {
    std::lock_guard lock(mutex_);
    return !waiting_.empty() && *waiting_.begin() > now_;
  }

  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d,
                                         const std::stop_token& stop) override {
    std::multiset<UtcTime>::iterator entry;
    const UtcTime until = now() + d;
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
      entry = waiting_.insert(until);
      lengths_.push_back(d);
    }
    boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
    while (now() < until && !stop.stop_requested()) {
      poll.expires_after(std::chrono::milliseconds(1));
      co_await poll.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    std::lock_guard lock(mutex_);
    waiting_.erase(entry);
  }

 private:
  mutable std::mutex mutex_;
  UtcTime now_;
  int sleeps_ = 0;
  std::multiset<UtcTime> waiting_;
  std::vector<std::chrono::nanoseconds> lengths_;
};

// Motion options whose track sessions read and sleep on `clock`.
inline std::shared_ptr<MotionOptions> on_clock(std::shared_ptr<SimulatedClock> clock) {
  auto m = std::make_shared<MotionOptions>();
  m->clock = std::move(clock);
  return m;
}

}  // namespace tarnwick::testing
