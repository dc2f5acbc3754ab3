#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tarnwick {

// A lock that a coroutine may hold across waits (a device exchange, from
// the write to its reply). Waiters suspend and take it in arrival order.
class AsyncMutex {
 public:
  struct Impl;

  // Releases the lock when it goes out of scope, also when the holding
  // coroutine is cancelled.
  class Guard {
   public:
    explicit Guard(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    void release();
    std::shared_ptr<Impl> impl_;
  };

  explicit AsyncMutex(const boost::asio::any_io_executor& executor);

  boost::asio::awaitable<Guard> lock();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnwick
