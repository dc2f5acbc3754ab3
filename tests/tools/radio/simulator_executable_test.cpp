// The simulators as an operator runs them: a process with a link, control
// lines on standard input and a wire log on standard output.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "port_client.hpp"

// Passed to posix_spawn so the simulator inherits this process's environment.
extern char** environ;

namespace tarnwick::sim {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::PortClient;

// Owns one simulator child process: its stdin is a pipe for control lines, its stdout a pipe the
// test reads the wire log from, and the destructor kills and reaps it if it is still running.
class SimulatorProcess {
 public:
  SimulatorProcess(const std::string& program, const std::string& link) {
    int in[2], out[2];
    // in carries the test's writes to the child's stdin, and out carries the child's stdout back.
    if (pipe(in) != 0 || pipe(out) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child keeps only its own ends, so it never holds the write end of its own stdin open.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string link_flag = "--link";
    std::string link_copy = link;
    std::string program_copy = program;
    // posix_spawn needs non-const char*, hence the writable copies; they only need to outlive the
    // call.
    char* argv[] = {program_copy.data(), link_flag.data(), link_copy.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~SimulatorProcess() {
    // pid_ is -1 once wait_exit has reaped the child, so an exited process is not signalled again.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) {
      ::close(stdin_);
    }
    ::close(stdout_);
  }

  void say(const std::string& line) {
    const std::string text = line + "\n";
    // A failed ASSERT here returns only from say; the test keeps running.
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void end_input() {
    ::close(stdin_);
    // Marks the descriptor closed so the destructor skips it.
    stdin_ = -1;
  }

  void terminate() { kill(pid_, SIGTERM); }

  // The exit status once the process has ended by itself within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG polls without blocking, every 10 ms until the deadline. A child ended by a signal
      // gives -1, so a 0 means it exited normally.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Reads until end of file, so it blocks until the child has closed its stdout; call it after the
  // process has exited.
  std::string output() {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(stdout_, chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

bool wait_for_link(const std::filesystem::path& link) {
  // Up to 500 tries of 10 ms, about 5 s, for the simulator to create its link.
  for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return std::filesystem::exists(link);
}

TEST(SimulatorExecutable, Ic9700TakesControlLinesAndLogsTheWire) {
  const auto link = std::filesystem::temp_directory_path() / "tarnwick-ic9700-exe-test";
  SimulatorProcess sim(TARNWICK_BINARY_DIR "/tools/ic9700_sim/ic9700-sim", link.string());
  ASSERT_TRUE(wait_for_link(link));
  {
    PortClient port(link.string());
    const std::string ptt_query = bytes({0xFE, 0xFE, 0xA2, 0xE0, 0x1C, 0x00, 0xFD});
    port.write(ptt_query);
    EXPECT_EQ(port.read_until('\xFD'), bytes({0xFE, 0xFE, 0xE0, 0xA2, 0x1C, 0x00, 0x00, 0xFD}));
    sim.say("ptt on");
    // Lets the simulator act on the control line before the next query.
    std::this_thread::sleep_for(200ms);
    port.write(ptt_query);
    EXPECT_EQ(port.read_until('\xFD'), bytes({0xFE, 0xFE, 0xE0, 0xA2, 0x1C, 0x00, 0x01, 0xFD}));
  }
  // The inner scope has already closed the port before quit is sent.
  sim.say("quit");
  EXPECT_EQ(sim.wait_exit(5s), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  const std::string log = sim.output();
  // The log marks received frames with << and sent frames with >>, bytes in spaced hex.
  EXPECT_NE(log.find("<< FE FE A2 E0 1C 00 FD"), std::string::npos) << log;
  EXPECT_NE(log.find(">> FE FE E0 A2 1C 00 01 FD"), std::string::npos) << log;
}

TEST(SimulatorExecutable, Ts2000RunsOnAfterStandardInputEndsUntilUnplugged) {
  const auto link = std::filesystem::temp_directory_path() / "tarnwick-ts2000-exe-test";
  SimulatorProcess sim(TARNWICK_BINARY_DIR "/tools/ts2000_sim/ts2000-sim", link.string());
  ASSERT_TRUE(wait_for_link(link));
  PortClient port(link.string());
  port.write("ID;");
  EXPECT_EQ(port.read_until(';'), "ID019;");
  sim.say("unplug");
  sim.end_input();
  // The unplug line alone ends the stream and removes the link, even after stdin has closed.
  EXPECT_TRUE(port.sees_end_of_stream());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // Still running 300 ms after unplug with stdin closed.
  EXPECT_FALSE(sim.wait_exit(300ms));  // still running: only the cable is out
  sim.terminate();
  // Exit status 0 rather than -1 shows SIGTERM led to a normal exit, not death by the signal.
  EXPECT_EQ(sim.wait_exit(5s), 0);
}

}  // namespace
}  // namespace tarnwick::sim
