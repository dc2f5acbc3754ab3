/*
 * Implements a first-come, first-served lock for coroutines. lock suspends through async_initiate,
 * and acquire either resumes the waiter at once or queues it. release hands the lock straight to
 * the oldest waiter without clearing locked_ in between, so no newcomer can slip ahead. The
 * std::mutex guards only the flag and the queue and is released before a waiter is resumed.
 * AsyncSlot pairs one value with such a lock and hands it out through an Access that holds the
 * guard.
 */
#pragma once

// A lock that a coroutine may hold across device input and output: waiting
// for it suspends the coroutine instead of blocking a runtime thread. Waiters
// are served in arrival order.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (mutex_ != nullptr) {
        // Clearing the pointer first makes a second unlock, or the destructor after unlock, do
        // nothing.
        std::exchange(mutex_, nullptr)->release();
      }
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { acquire(std::move(handler)); }, boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  template <class Handler>
  void acquire(Handler handler) {
    // The completion handler may be move-only while std::function needs a copyable callable, so
    // the handler is moved into a shared pointer that the copies share.
    auto shared = std::make_shared<Handler>(std::move(handler));
    std::function<void()> resume = [shared] {
      auto ex = boost::asio::get_associated_executor(*shared);
      // Posting to the handler's own executor resumes the waiter there, never inline inside
      // acquire or release.
      boost::asio::post(ex, std::move(*shared));
    };
    std::unique_lock lock(mutex_);
    if (locked_) {
      waiters_.push_back(std::move(resume));
      return;
    }
    locked_ = true;
    lock.unlock();
    resume();
  }

  void release() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();  // ownership passes straight to the next waiter
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

// A value that commands reach only under its asynchronous lock.
template <class T>
class AsyncSlot {
 public:
  class Access {
   public:
    Access(AsyncMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() { guard_.unlock(); }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  boost::asio::awaitable<Access> lock() {
    auto guard = co_await mutex_.lock();
    co_return Access(std::move(guard), value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace tarnwick
