#pragma once

// A serial port opened for a device driver: 8 data bits, no parity, one
// stop bit, no flow control, never the controlling terminal. One reader
// task per open port splits the received bytes into messages and queues
// them; the driver writes and takes replies from the queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "serial/message_queue.hpp"

namespace tarnwick::serial {

// Turns received bytes into messages; called on the reader task only, so
// it may keep a partial message between calls.
using Framer =
    std::function<void(std::string_view bytes, const std::function<void(std::string)>& emit)>;

class SerialConnection {
 public:
  // Opens `path` at `baud` and starts the reader task on `executor`. The
  // error is the serial layer's own text.
  static Result<std::shared_ptr<SerialConnection>> open(
      const boost::asio::any_io_executor& executor, const std::string& path, std::uint32_t baud,
      Framer framer);

  // Closes the port; the reader task ends and closes the queue.
  ~SerialConnection();
  SerialConnection(const SerialConnection&) = delete;
  SerialConnection& operator=(const SerialConnection&) = delete;

  // Writes all bytes. Callers serialise their writes (one exchange at a
  // time); the reader runs beside them.
  boost::asio::awaitable<Status> write(std::string_view bytes);

  // The oldest received message not yet taken.
  boost::asio::awaitable<MessageQueue::Received> receive(
      std::chrono::steady_clock::duration timeout);

  const std::string& path() const { return path_; }

  // Stops using the port at once, while others may still hold this
  // connection: the reader stops (the queue closes after what it holds) and
  // later writes fail. Once it returns, nothing more is read from the port
  // through this connection. The descriptors themselves close with the last
  // holder. Used before the same port is opened again, so that the old
  // reader cannot take the new connection's replies.
  boost::asio::awaitable<void> release();

  struct Halves;

 private:
  SerialConnection(std::string path, std::unique_ptr<Halves> halves);

  std::string path_;
  std::unique_ptr<Halves> halves_;
  std::atomic<bool> released_{false};
};

}  // namespace tarnwick::serial
