#pragma once

// The station's end of a simulated port, as plain bytes: open the link like
// a serial device, write, and read with a deadline.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::sim::testing {

using namespace std::chrono_literals;

class PortClient {
 public:
  explicit PortClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) {
      throw std::runtime_error("cannot open " + path);
    }
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~PortClient() { ::close(fd_); }
  PortClient(const PortClient&) = delete;
  PortClient& operator=(const PortClient&) = delete;

  void write(const std::string& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("short write");
    }
  }

  // Everything up to and including the next `terminator`, or nothing when the
  // deadline passes first (what arrived stays buffered).
  std::optional<std::string> read_until(char terminator,
                                        std::chrono::milliseconds timeout = 1000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find(terminator); end != std::string::npos) {
        std::string out = buffer_.substr(0, end + 1);
        buffer_.erase(0, end + 1);
        return out;
      }
      if (!fill(deadline)) {
        return std::nullopt;
      }
    }
  }

  // What arrives within `window`, all of it.
  std::string read_for(std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (fill(deadline)) {
    }
    return std::exchange(buffer_, {});
  }

  // True when the port reports end of stream (or a hang-up error) in time.
  bool sees_end_of_stream(std::chrono::milliseconds timeout = 1000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    return eof_;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[256];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = n == 0 || errno == EIO;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// Bytes written as text: bytes({0xFE, 0xFE}).
inline std::string bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

}  // namespace tarnwick::sim::testing
