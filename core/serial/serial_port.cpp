/*
 * Opens a serial device in raw 8N1 mode and splits it into a reading and a writing descriptor.
 * open configures the device, duplicates the descriptor and starts read_messages on a strand. That
 * task feeds bytes through the framer into a MessageQueue until a read fails, then closes the
 * queue. The driver writes on the other descriptor and awaits replies from the queue; the reader
 * port and the queue are shared with the reader task, so they last until that task ends.
 */
#include "serial/serial_port.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tarnwick::serial {

namespace net = boost::asio;

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

// Only these rates map to a termios speed; any other, such as 14400, yields the error "unsupported
// baud rate 14400".
Result<speed_t> speed_for(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return fail(fmt::format("unsupported baud rate {}", baud));
  }
}

// Closes the descriptor on every early return in open; release hands it on, so the guard then
// closes nothing.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status configure(int fd, std::uint32_t baud) {
  auto speed = speed_for(baud);
  if (!speed) {
    return fail(speed.error());
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    return fail(errno_text(errno));
  }
  ::cfmakeraw(&tio);
  // The character size is cleared before CS8 is set, and parity, the second stop bit and hardware
  // flow control are dropped; CLOCAL ignores the modem status lines and CREAD enables the
  // receiver.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // Software flow control is off as well, so XON and XOFF bytes reach the framer as data.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return fail(errno_text(errno));
  }
  // Raise DTR and RTS where the port has them; a pseudo-terminal has no
  // modem lines and refuses, which is no reason to fail.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIS, &lines);
  return {};
}

}  // namespace

// The port as two descriptors: the reader task owns the reading one on its
// own strand, the driver writes on the other, so neither waits for the
// other and no Asio object is shared between threads.
struct SerialConnection::Halves {
  // strand is declared before reader, so it is constructed first and the reader's port can be
  // bound to it.
  Halves(const net::any_io_executor& executor, int read_fd, int write_fd)
      : strand(net::make_strand(executor)),
        reader(std::make_shared<net::serial_port>(strand, read_fd)),
        writer(executor, write_fd),
        queue(std::make_shared<MessageQueue>(executor)) {}

  net::strand<net::any_io_executor> strand;
  std::shared_ptr<net::serial_port> reader;
  net::serial_port writer;
  std::shared_ptr<MessageQueue> queue;
};

namespace {

net::awaitable<void> read_messages(std::shared_ptr<net::serial_port> port,
                                   std::shared_ptr<MessageQueue> queue, Framer framer) {
  std::array<char, 256> buffer{};
  const std::function<void(std::string)> emit = [&queue](std::string m) {
    queue->push(std::move(m));
  };
  for (;;) {
    auto [ec, n] =
        co_await port->async_read_some(net::buffer(buffer), net::as_tuple(net::use_awaitable));
    // Closing the port ends the pending read with an error, which is how the destructor and
    // release stop this loop.
    if (ec || n == 0) {
      break;
    }
    // emit lives in this coroutine frame, so the framer may call it any number of times per chunk,
    // including none while a message is still partial.
    framer(std::string_view(buffer.data(), n), emit);
  }
  queue->close();
}

}  // namespace

Result<std::shared_ptr<SerialConnection>> SerialConnection::open(
    const net::any_io_executor& executor, const std::string& path, std::uint32_t baud,
    Framer framer) {
  FdGuard fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    return fail(errno_text(errno));
  }
  if (auto configured = configure(fd.get(), baud); !configured) {
    return fail(configured.error());
  }
  // The writer gets its own descriptor for the same open device, so the two serial_port objects
  // each own and close one descriptor.
  FdGuard write_fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (write_fd.get() < 0) {
    return fail(errno_text(errno));
  }
  auto halves = std::make_unique<Halves>(executor, fd.release(), write_fd.release());
  net::co_spawn(halves->strand, read_messages(halves->reader, halves->queue, std::move(framer)),
                net::detached);
  // The constructor is private, so the shared pointer is built from new rather than make_shared.
  return std::shared_ptr<SerialConnection>(new SerialConnection(path, std::move(halves)));
}

SerialConnection::SerialConnection(std::string path, std::unique_ptr<Halves> halves)
    : path_(std::move(path)), halves_(std::move(halves)) {}

SerialConnection::~SerialConnection() {
  boost::system::error_code ignored;
  halves_->writer.close(ignored);
  // The reader is only touched on its strand; the lambda keeps its own reference, so the close
  // still runs after this object is gone.
  net::post(halves_->strand, [reader = halves_->reader] {
    boost::system::error_code ignored_too;
    reader->close(ignored_too);
  });
}

net::awaitable<void> SerialConnection::release() {
  released_.store(true);
  // The reader's descriptor is closed on its strand, and this waits for it.
  auto close_reader = [reader = halves_->reader]() -> net::awaitable<void> {
    boost::system::error_code ignored;
    reader->close(ignored);
    co_return;
  };
  co_await net::co_spawn(halves_->strand, std::move(close_reader), net::use_awaitable);
}

net::awaitable<Status> SerialConnection::write(std::string_view bytes) {
  if (released_.load()) {
    co_return fail("serial connection closed");
  }
  auto [ec, n] = co_await net::async_write(halves_->writer, net::buffer(bytes.data(), bytes.size()),
                                           net::as_tuple(net::use_awaitable));
  if (ec) {
    co_return fail(ec.message());
  }
  // An empty view writes nothing and succeeds; a non-empty one that reports zero bytes written
  // fails.
  if (n == 0 && !bytes.empty()) {
    co_return fail("write zero");
  }
  co_return Status{};
}

net::awaitable<MessageQueue::Received> SerialConnection::receive(
    std::chrono::steady_clock::duration timeout) {
  // The copy keeps the queue alive while this coroutine is suspended in receive.
  auto queue = halves_->queue;
  co_return co_await queue->receive(timeout);
}

}  // namespace tarnwick::serial
