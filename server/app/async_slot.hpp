#pragma once

// A value that commands reach only under its asynchronous lock, which they
// may hold across device input and output.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/system_executor.hpp>

#include "common/async_mutex.hpp"

namespace tarnwick {

template <class T>
class AsyncSlot {
 public:
  class Access {
   public:
    Access(AsyncMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  // Waiters resume on their own executors; the lock's executor serves only
  // as a fallback and has no thread of its own to hold up.
  AsyncSlot() : mutex_(boost::asio::system_executor()) {}

  boost::asio::awaitable<Access> lock() {
    auto guard = co_await mutex_.lock();
    co_return Access(std::move(guard), value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace tarnwick
