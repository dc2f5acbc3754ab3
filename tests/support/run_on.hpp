#pragma once

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tarnwick::testing {

// Runs a coroutine on a context that the fixture's own threads are running
// and waits for its result on the calling thread.
template <class T>
T run_on(boost::asio::io_context& ioc, boost::asio::awaitable<T> op) {
  std::optional<T> out;
  boost::asio::co_spawn(
      ioc, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); },
      boost::asio::use_future)
      .get();
  return std::move(*out);
}

}  // namespace tarnwick::testing
