/*
 * Runs a program as a child process with its standard output and error fed into pipes. A test can
 * read either pipe up to a wanted text, send signals and collect the exit status. The status is
 * reaped once and kept in status_, which the signal, wait and destructor paths check, so a reaped
 * pid is not signalled or waited on again. Two socket helpers pick a loopback port and wait until
 * something accepts on it.
 */
#include "child_process.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnwick::testing {

namespace {

// A normal exit gives its code; any other end, such as a signal, gives -1.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The child gets this process's whole environment with the overrides applied. Its stdout and
// stderr become the write ends of two pipes, and the read ends are closed in the child, so only
// the parent holds them.
Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env_overrides) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  std::map<std::string, std::string> env;
  // Each entry is split at its first equal sign.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_overrides) {
    // The value "<unset>" removes the variable rather than setting it to that text.
    if (v == "<unset>") {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    env_strings.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // These pointers point into env_strings and argv, which stay alive through the posix_spawn call
  // below.
  for (auto& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  // args[0] is taken as a path as given; posix_spawn does not search PATH.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    throw std::runtime_error("spawn failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copies of the write ends lets a read see end of file once the child
  // exits.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

// A child not yet reaped is killed and waited for, so it does not outlive the object.
Child::~Child() {
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
  close(err_);
}

// Appends to the stored text for that stream and returns all of it so far, so text read while
// looking for one needle stays available to later calls. It stops at the needle, the deadline, end
// of file, or a poll or read failure, and returns what it has in every case.
std::string Child::read_until(bool from_err, const std::string& needle,
                              std::chrono::milliseconds timeout) {
  std::string& text = from_err ? err_text_ : out_text_;
  const int fd = from_err ? err_ : out_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    // poll waits at most the time left, so a silent child cannot hold the caller past the
    // deadline.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char buf[4096];
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::string Child::stderr_so_far() {
  // A needle that never comes, with no wait: takes what is in the pipe.
  return read_until(true, std::string(1, '\0'), std::chrono::milliseconds(1));
}

void Child::signal(int signal_number) {
  if (!status_) {
    kill(pid_, signal_number);
  }
}

// A zero timeout makes one WNOHANG check; a reap here also records the status.
bool Child::running() {
  return !wait_exit_for(std::chrono::milliseconds(0)).has_value();
}

int Child::wait_exit() {
  if (!status_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = exit_status(status);
  }
  return *status_;
}

// Polls every 20 ms with WNOHANG until the child is reaped or the deadline passes.
std::optional<int> Child::wait_exit_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = exit_status(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

// Binding to port 0 lets the system pick a free loopback port, read back with getsockname. The
// socket is closed at once, so a server can bind that port next.
unsigned short free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

void wait_until_listening(unsigned short port) {
  // Tries up to 400 times, 50 ms apart (about 20 seconds), then returns whether or not the port
  // answered.
  for (int attempt = 0; attempt < 400; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tarnwick::testing
