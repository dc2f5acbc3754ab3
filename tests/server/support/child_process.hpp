#pragma once

// The real executable, or any other program, as a child process with its
// standard output and error captured.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnwick::testing {

class Child {
 public:
  // `env_overrides` replace this process's variables; "<unset>" removes one.
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env_overrides);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output (or error) until `needle` appears or time runs out.
  std::string read_until(bool from_err, const std::string& needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything read from standard error so far plus what is there now.
  std::string stderr_so_far();

  void signal(int signal_number);
  // Whether the process is still running (not yet reaped).
  bool running();
  // The exit status; -1 when it ended by a signal.
  int wait_exit();
  // The exit status, or nothing when it is still running after `timeout`.
  std::optional<int> wait_exit_for(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::string out_text_;
  std::string err_text_;
};

unsigned short free_port();

// The start line comes before the bind, so a client waits for the listener.
void wait_until_listening(unsigned short port);

}  // namespace tarnwick::testing
