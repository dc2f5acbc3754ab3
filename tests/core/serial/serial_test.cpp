// The serial layer on its own: the reply queue, the exchange lock, and a
// port on a bare pseudo-terminal with a framer of another protocol.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_mutex.hpp"
#include "serial/message_queue.hpp"
#include "serial/serial_port.hpp"
#include "support/run_on.hpp"

namespace tarnwick::serial {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;
using Outcome = MessageQueue::Outcome;

// Runs an io_context on two threads, so coroutines and serial reads proceed while the test thread
// blocks on their results.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
  }
  // The work guard keeps run() from returning while the context is idle. Resetting it and calling
  // stop ends run() in both threads so the joins return.
  void TearDown() override {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }
  template <class T>
  T run(net::awaitable<T> op) {
    return tarnwick::testing::run_on(ioc_, std::move(op));
  }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
};

// A receive on an empty queue times out after 50 ms. After close, queued messages still come out
// in push order. Only then does receive report closed, well before its 5 s timeout.
TEST_F(SerialTest, QueueDeliversWhatWasQueuedBeforeItReportsClosed) {
  MessageQueue queue(ioc_.get_executor());
  auto empty = run(queue.receive(50ms));
  EXPECT_EQ(empty.outcome, Outcome::timed_out);

  queue.push("one");
  queue.push("two");
  queue.close();
  EXPECT_EQ(run(queue.receive(1s)).message, "one");
  EXPECT_EQ(run(queue.receive(1s)).message, "two");
  const auto t0 = Clock::now();
  EXPECT_EQ(run(queue.receive(5s)).outcome, Outcome::closed);
  EXPECT_LT(Clock::now() - t0, 1s);
}

TEST_F(SerialTest, QueueWakesAWaitingReceiverAtOnce) {
  MessageQueue queue(ioc_.get_executor());
  // Pushes from a plain thread after 100 ms while the receive below is already waiting.
  std::thread pusher([&] {
    std::this_thread::sleep_for(100ms);
    queue.push("late");
  });
  const auto t0 = Clock::now();
  const auto r = run(queue.receive(5s));
  pusher.join();
  EXPECT_EQ(r.outcome, Outcome::message);
  EXPECT_EQ(r.message, "late");
  // Under 1 s shows the push woke the receive, not its 5 s timeout.
  EXPECT_LT(Clock::now() - t0, 1s);
}

TEST_F(SerialTest, ExchangeLockIsHeldAcrossWaitsAndTakenInTurn) {
  AsyncMutex mutex(ioc_.get_executor());
  std::mutex order_mutex;
  std::vector<std::string> order;
  // The two io threads may run a's and b's notes, so the vector needs its own lock.
  const auto note = [&](std::string s) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(s));
  };
  const auto exchange = [&](std::string name) -> net::awaitable<void> {
    // The guard lives until the coroutine returns, so the timer wait stays inside the lock.
    auto guard = co_await mutex.lock();
    note(name + " in");
    net::steady_timer t(co_await net::this_coro::executor, 50ms);
    co_await t.async_wait(net::use_awaitable);
    note(name + " out");
  };
  auto a = net::co_spawn(ioc_, exchange("a"), net::use_future);
  std::this_thread::sleep_for(10ms);
  // b starts 10 ms after a, while a is still in its 50 ms wait, so b must wait for a's guard.
  auto b = net::co_spawn(ioc_, exchange("b"), net::use_future);
  a.get();
  b.get();
  EXPECT_THAT(order, ElementsAre("a in", "a out", "b in", "b out"));
}

// A bare pseudo-terminal; this test plays the device on the master side.
struct Pty {
  // posix_openpt, grantpt, unlockpt and ptsname_r make the slave openable and give its device
  // path, which the serial layer opens.
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128] = {};
    ::ptsname_r(master, name, sizeof name);
    slave_path = name;
  }
  ~Pty() {
    if (master >= 0) {
      ::close(master);
    }
  }
  // Waits up to 2 s for data and returns at most 256 bytes from one read. Returns empty on
  // timeout, error or end of file.
  std::string read_some() const {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) {
      return {};
    }
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  int master = -1;
  std::string slave_path;
};

// The framer keeps a partial message across chunks and ends it at each ';', so the CR/LF in the
// middle stays inside the first message. Closing the master makes the connection report closed.
TEST_F(SerialTest, PortOnAPseudoTerminalWithAnotherProtocolsFraming) {
  Pty pty;
  // Messages ended by ';', as some radios frame theirs.
  Framer framer = [partial = std::string()](std::string_view bytes,
                                            const std::function<void(std::string)>& emit) mutable {
    for (const char c : bytes) {
      partial += c;
      if (c == ';') {
        // exchange hands over the text, terminator included, and resets partial for the next
        // message.
        emit(std::exchange(partial, {}));
      }
    }
  };
  auto port =
      SerialConnection::open(ioc_.get_executor(), pty.slave_path, 115200, std::move(framer));
  ASSERT_TRUE(port) << port.error();
  auto conn = *port;

  ASSERT_TRUE(run(conn->write("FA;")));
  EXPECT_EQ(pty.read_some(), "FA;");  // raw: no echo, no CR/LF translation

  // Both messages arrive in one write and are split only at the ';' characters.
  const std::string reply = "FA00014\r\n5000000;ID019;";
  ASSERT_EQ(::write(pty.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(run(conn->receive(1s)).message, "FA00014\r\n5000000;");
  EXPECT_EQ(run(conn->receive(1s)).message, "ID019;");
  // Nothing follows "ID019;", so this receive times out.
  EXPECT_EQ(run(conn->receive(100ms)).outcome, Outcome::timed_out);

  ::close(pty.master);
  // Marks the descriptor closed so the destructor does not close it again.
  pty.master = -1;
  EXPECT_EQ(run(conn->receive(2s)).outcome, Outcome::closed);
}

// Releasing the old connection while its object is still held lets a new connection open the same
// path.
TEST_F(SerialTest, ReleasedConnectionLeavesThePortToTheNextOne) {
  Pty pty;
  // Unlike the ';' framer, this one drops the '\n' terminator from each message.
  const Framer lines = [partial = std::string()](
                           std::string_view bytes,
                           const std::function<void(std::string)>& emit) mutable {
    for (const char c : bytes) {
      if (c == '\n') {
        emit(std::exchange(partial, {}));
      } else {
        partial += c;
      }
    }
  };
  auto old_port = SerialConnection::open(ioc_.get_executor(), pty.slave_path, 9600, lines);
  ASSERT_TRUE(old_port) << old_port.error();
  auto old_conn = *old_port;  // still held, as a running session would
  // release is a coroutine, so it runs on the context and is waited on before the second open.
  net::co_spawn(ioc_, old_conn->release(), net::use_future).get();
  auto new_port = SerialConnection::open(ioc_.get_executor(), pty.slave_path, 9600, lines);
  ASSERT_TRUE(new_port) << new_port.error();

  // Every reply reaches the new connection; the released one reads nothing
  // and its queue reports closed.
  for (int i = 0; i < 20; ++i) {
    const std::string reply = "reply " + std::to_string(i) + "\n";
    ASSERT_EQ(::write(pty.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(run((*new_port)->receive(1s)).message, "reply " + std::to_string(i));
  }
  // The released connection's queue reports closed, and its write fails with the layer's closed
  // text.
  EXPECT_EQ(run(old_conn->receive(1s)).outcome, Outcome::closed);
  const auto refused = run(old_conn->write("C2\r"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "serial connection closed");
  ASSERT_TRUE(run((*new_port)->write("C2\r")));
  EXPECT_EQ(pty.read_some(), "C2\r");
}

// Open errors carry the system's message text. A missing path gives ENOENT. /dev/null is not a
// terminal, so its terminal ioctl gives ENOTTY.
TEST_F(SerialTest, OpenFailuresAreTheLayersOwnText) {
  // This framer never emits; both opens fail before any bytes could arrive.
  const Framer none = [](std::string_view, const std::function<void(std::string)>&) {};
  auto missing = SerialConnection::open(ioc_.get_executor(), "/nonexistent/ttyS9", 9600, none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto not_a_tty = SerialConnection::open(ioc_.get_executor(), "/dev/null", 9600, none);
  ASSERT_FALSE(not_a_tty);
  EXPECT_EQ(not_a_tty.error(), "Inappropriate ioctl for device");
}

}  // namespace
}  // namespace tarnwick::serial
