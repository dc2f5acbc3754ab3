#include "common/async_mutex.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick {

namespace net = boost::asio;

// A one-place channel: holding the lock is having a token in it. Sending
// waits while the place is taken; releasing receives the token.
struct AsyncMutex::Impl {
  explicit Impl(const net::any_io_executor& executor) : channel(executor, 1) {}
  net::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

AsyncMutex::AsyncMutex(const net::any_io_executor& executor)
    : impl_(std::make_shared<Impl>(executor)) {}

net::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto impl = impl_;
  co_await impl->channel.async_send(boost::system::error_code{}, net::use_awaitable);
  co_return Guard(std::move(impl));
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (impl_) {
    impl_->channel.try_receive([](boost::system::error_code) {});
    impl_.reset();
  }
}

}  // namespace tarnwick
