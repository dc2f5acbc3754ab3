/*
 * Reads control lines from standard input, splits each into whitespace-separated words and hands
 * them to a callback until it answers false, and serialises output lines. The SIGINT and SIGTERM
 * handler only writes a byte into a pipe, and the same poll that watches standard input watches
 * that pipe, so a signal ends the loop at its next wake-up.
 */
#include "pty_sim/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace tarnwick::sim {

namespace {

// Serialises print_line so wire-log lines from the port's thread and console answers never
// interleave.
std::mutex print_mutex;
int signal_pipe[2] = {-1, -1};

// Writing one byte to a pipe is async-signal-safe, and the handler does nothing else.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
}

std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

}  // namespace

void print_line(std::string_view line) {
  std::lock_guard lock(print_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool parse_on_off(std::string_view word, bool& out) {
  if (word == "on" || word == "off") {
    out = word == "on";
    return true;
  }
  return false;
}

void run_console(const std::function<bool(const std::vector<std::string>& words)>& command) {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  bool stdin_open = true;
  std::string buffer;
  for (;;) {
    // After end of input the descriptor becomes -1, which poll ignores, so from then on only a
    // signal ends the loop.
    pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[0].revents != 0) {
      return;
    }
    if (fds[1].revents == 0) {
      continue;
    }
    char chunk[512];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) {
      stdin_open = false;
      continue;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    // A line without its newline waits in the buffer; e.g. "status\nqu" runs status and keeps
    // "qu".
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const auto words = split_words(buffer.substr(0, end));
      buffer.erase(0, end + 1);
      // Blank lines yield no words and are skipped, so command always gets at least one word.
      if (!words.empty() && !command(words)) {
        return;
      }
    }
  }
}

}  // namespace tarnwick::sim
