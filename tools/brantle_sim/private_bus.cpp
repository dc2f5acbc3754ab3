/*
 * Runs a dbus-daemon of its own in a fresh temporary folder, using a configuration written from
 * brantle_sim_bus_config(), and reads the address the daemon prints on a pipe. The resulting
 * PrivateBus owns both the process and the folder: its destructor sends SIGTERM, reaps the process
 * and removes the folder. PrivateSystemBus wraps one of these and points DBUS_SYSTEM_BUS_ADDRESS
 * at it while it lives. Every failure after the folder is made removes the folder again.
 */
#include "private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace tarnwick {
std::string_view brantle_sim_bus_config();
}

namespace tarnwick::sim {

namespace {

constexpr auto address_timeout = std::chrono::seconds(10);

// Retries waitpid on EINTR so the daemon is always reaped and does not linger as a zombie.
void stop_daemon(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The first line the daemon prints on `fd`, waiting at most `address_timeout`.
Result<std::string> read_address(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + address_timeout;
  // Reads until a newline arrives. The poll timeout is recomputed on each pass from one fixed
  // deadline, so several partial reads together still wait at most 10 s. Only the text before the
  // first newline is returned.
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return fail("dbus-daemon printed no address within 10 s");
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return fail(std::string("poll: ") + std::strerror(errno));
    }
    std::array<char, 256> buffer{};
    const auto n = ::read(fd, buffer.data(), buffer.size());
    // End of file means no process holds the write end any more. This happens when the daemon
    // exits before printing its address.
    if (n == 0) {
      return fail(
          "dbus-daemon ended before printing its address (is the Debian package dbus-daemon "
          "installed?)");
    }
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

PrivateBus::PrivateBus(pid_t pid, std::string dir, std::string address)
    : pid_(pid), dir_(std::move(dir)), address_(std::move(address)) {}

PrivateBus::~PrivateBus() {
  stop_daemon(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Result<std::unique_ptr<PrivateBus>> PrivateBus::start() {
  std::string dir = (std::filesystem::temp_directory_path() / "tarnwick-bus-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    return fail(std::string("cannot make a folder for the bus: ") + std::strerror(errno));
  }
  const auto cleanup = [&dir] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  };
  const auto config = dir + "/bus.conf";
  {
    std::ofstream out(config);
    out << brantle_sim_bus_config();
    if (!out) {
      cleanup();
      return fail("cannot write " + config);
    }
  }

  int pipe_fds[2];
  // Both ends are close-on-exec. dup2 clears that flag on the copy it makes, so the daemon keeps
  // the write end only as descriptor 3.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    cleanup();
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  std::vector<std::string> args = {
      "dbus-daemon", "--config-file=" + config, "--address=unix:path=" + dir + "/bus", "--nofork",
      "--nopidfile", "--print-address=3"};
  // The pointers refer into args, which is not changed again, so they stay valid in the child
  // until execvp.
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // The parent's pid is taken before fork. If the parent dies before prctl takes effect, getppid()
  // in the child no longer matches and the child exits.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    cleanup();
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The daemon goes with the thread that started it, even when that one
    // is killed; it prints its address on descriptor 3.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      ::_exit(1);
    }
    ::dup2(pipe_fds[1], 3);
    // Standard input and output go to /dev/null; standard error is still inherited from the
    // parent.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execvp("dbus-daemon", argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  auto address = read_address(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (!address) {
    stop_daemon(pid);
    cleanup();
    return fail(address.error());
  }
  return std::unique_ptr<PrivateBus>(new PrivateBus(pid, dir, *address));
}

PrivateSystemBus::PrivateSystemBus(std::unique_ptr<PrivateBus> bus) : bus_(std::move(bus)) {
  // The earlier value is saved so that the destructor can restore it, or unset the variable if it
  // was not set before.
  if (const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    previous_ = before;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
  if (previous_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

Result<std::unique_ptr<PrivateSystemBus>> PrivateSystemBus::start() {
  auto bus = PrivateBus::start();
  if (!bus) {
    return fail(bus.error());
  }
  return std::unique_ptr<PrivateSystemBus>(new PrivateSystemBus(std::move(*bus)));
}

}  // namespace tarnwick::sim
