/*
 * Passes messages from producers to awaiting coroutines. push and close change the shared state
 * under the mutex and then drop a signal into a one-slot channel. receive hands out queued
 * messages in order and reports closed only once the deque is empty. Otherwise it waits for that
 * signal or its deadline, then looks again.
 */
#include "serial/message_queue.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick::serial {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;

// The messages sit in a plain deque; the channel only wakes the receiver.
// A wake-up lost to the timer costs nothing because the receiver looks at
// the deque again before it gives up.
struct MessageQueue::Impl {
  // The channel holds at most one pending signal; try_send on a full channel just fails, which is
  // enough because one signal already makes the receiver look at the deque again.
  explicit Impl(const net::any_io_executor& executor) : wake(executor, 1) {}

  std::mutex mutex;
  std::deque<std::string> items;
  bool closed = false;
  net::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

MessageQueue::MessageQueue(const net::any_io_executor& executor)
    : impl_(std::make_shared<Impl>(executor)) {}

MessageQueue::~MessageQueue() = default;

void MessageQueue::push(std::string message) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->items.push_back(std::move(message));
  }
  impl_->wake.try_send(boost::system::error_code{});
}

void MessageQueue::close() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
  }
  impl_->wake.try_send(boost::system::error_code{});
}

net::awaitable<MessageQueue::Received> MessageQueue::receive(
    std::chrono::steady_clock::duration timeout) {
  // The copy keeps the shared state alive across suspensions, even if the queue object goes away
  // while this coroutine waits.
  auto impl = impl_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(impl->mutex);
      if (!impl->items.empty()) {
        Received r{Outcome::message, std::move(impl->items.front())};
        impl->items.pop_front();
        co_return r;
      }
      if (impl->closed) {
        co_return Received{Outcome::closed, {}};
      }
    }
    // With a zero or negative timeout the deque is checked once and the result is timed_out right
    // away.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return Received{Outcome::timed_out, {}};
    }
    timer.expires_at(deadline);
    co_await (impl->wake.async_receive(net::as_tuple(net::use_awaitable)) ||
              timer.async_wait(net::as_tuple(net::use_awaitable)));
  }
}

}  // namespace tarnwick::serial
