/*
 * Creates a raw-mode pseudo-terminal, keeps its slave side open and points a symlink at it, then
 * runs one reader thread that forwards whatever the station writes to a callback. Writes come from
 * any thread under a mutex and wait a bounded time when the terminal's buffer is full. A self-pipe
 * wakes the reader so unplug can join it before closing the master. Unplug, the destructor and a
 * failed constructor each release the descriptors and the temporary directory.
 */
#include "pty_sim/simulated_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tarnwick::sim {

namespace {

// How long write waits for the master to drain before giving up on a full buffer.
constexpr int write_wait_ms = 1000;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SimulatedPort::SimulatedPort(std::string link_path, std::string_view default_name)
    : link_path_(std::move(link_path)) {
  try {
    open(default_name);
  } catch (...) {
    // A throwing constructor runs no destructor, so whatever open managed before failing is
    // released here; descriptors still at -1 were never opened.
    for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    if (!temp_dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(temp_dir_, ec);
    }
    throw;
  }
}

void SimulatedPort::open(std::string_view default_name) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    throw_errno("posix_openpt");
  }
  // Non-blocking, so a station that stops reading cannot hang the simulator.
  if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
    throw_errno("fcntl");
  }
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw_errno("grantpt/unlockpt");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    throw_errno("ptsname_r");
  }
  device_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    throw_errno("open pseudo-terminal slave");
  }
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) {
    throw_errno("tcgetattr");
  }
  cfmakeraw(&tio);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
    throw_errno("tcsetattr");
  }
  // The reader's wake-up pipe: a byte on it makes run return.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    throw_errno("pipe2");
  }
  if (link_path_.empty()) {
    // mkdtemp replaces the trailing X's in place, so templ becomes the new directory's name.
    std::string templ = (std::filesystem::temp_directory_path() / "tarnwick-sim-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      throw_errno("mkdtemp");
    }
    temp_dir_ = templ;
    link_path_ = temp_dir_ + "/" + std::string(default_name);
  }
  // A link left by an earlier run is replaced; anything else at that path is kept
  // and create_symlink refuses.
  std::error_code ec;
  if (std::filesystem::is_symlink(link_path_, ec)) {
    std::filesystem::remove(link_path_, ec);
  }
  std::filesystem::create_symlink(device_path_, link_path_);
}

// unplug joins the reader first, so the wake pipe is closed only once nothing polls it.
SimulatedPort::~SimulatedPort() {
  unplug();
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (!temp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
  }
}

void SimulatedPort::start(Receiver receive) {
  receive_ = std::move(receive);
  thread_ = std::thread([this] { run(); });
}

void SimulatedPort::run() {
  char buffer[256];
  for (;;) {
    // The wake pipe is checked first, so a stop request wins even while data is waiting.
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    if (fds[0].revents & POLLIN) {
      // The master is non-blocking, so a wake-up with nothing to read gives EAGAIN and is ignored
      // instead of ending the thread.
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        receive_(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return;
      }
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // An error or hang-up with no readable data ends the reader thread.
      return;
    }
  }
}

bool SimulatedPort::write(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  if (unplugged_) {
    return false;
  }
  // The master may take only part of the bytes, so each accepted count is cut from the front and
  // the rest retried.
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      pollfd out = {master_, POLLOUT, 0};
      // EAGAIN means the buffer is full: wait up to write_wait_ms for room and retry; a timeout or
      // any other error returns false, possibly after part of the bytes went out.
      if (errno == EAGAIN && ::poll(&out, 1, write_wait_ms) > 0) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void SimulatedPort::stop_thread() {
  // Joinable only between start and the first stop, so a repeated call does nothing.
  if (thread_.joinable()) {
    const char wake = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &wake, 1);
    thread_.join();
  }
}

void SimulatedPort::unplug() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  // Joining the current thread would throw, so a call from inside the receiver is ignored and the
  // port stays plugged.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    return;  // the simulator cannot pull its own cable from inside a reply
  }
  stop_thread();
  // Taken after the join so that no write is in flight when the master closes.
  std::lock_guard lock(write_mutex_);
  if (unplugged_.exchange(true)) {
    return;
  }
  // The link goes first, so whoever sees the end of stream finds it gone.
  // Closing the master hangs the terminal up: the station's reads return end
  // of stream and its writes fail.
  remove_link();
  ::close(master_);
  ::close(slave_);
}

void SimulatedPort::remove_link() {
  std::error_code ec;
  if (std::filesystem::is_symlink(link_path_, ec)) {
    std::filesystem::remove(link_path_, ec);
  }
}

}  // namespace tarnwick::sim
