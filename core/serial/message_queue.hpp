#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tarnwick::serial {

// An unbounded queue of received messages (lines or frames) between a
// port's reader task and the driver. Pushing never waits; closing it tells
// the receiver that no more will come, after the queued ones.
class MessageQueue {
 public:
  enum class Outcome { message, timed_out, closed };
  struct Received {
    Outcome outcome = Outcome::closed;
    std::string message;
  };

  explicit MessageQueue(const boost::asio::any_io_executor& executor);
  ~MessageQueue();

  void push(std::string message);
  void close();

  // The oldest queued message, waiting at most `timeout` for one.
  boost::asio::awaitable<Received> receive(std::chrono::steady_clock::duration timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnwick::serial
