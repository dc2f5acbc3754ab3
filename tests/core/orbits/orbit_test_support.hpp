/*
 * Provides test helpers: a log sink that collects message text, a seeded generator whose output
 * depends only on its seed, a builder of element sets drawn from that generator across several
 * orbit families, and a wrapper that runs a program with its standard input and output on pipes.
 * The element builder draws every value from one Random in a fixed order, so the same count, seed
 * and time always give the same sets. ChildProcess expects its input to be written first, then
 * finish (or read_line) to collect the output. Its destructor closes the input and ends any child
 * that finish has not reaped.
 */
#pragma once

// Helpers shared by the orbit tests and benchmarks: a generator of element
// sets that look like the active catalogue, and a child process with pipes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include "../../support/orbit_fixtures.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"

namespace tarnwick::testing {

// Collects the text of the records of the loggers it is added to.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns the lines collected so far and leaves the list empty. It locks the same mutex_ that
  // base_sink holds while calling sink_it_, so a record logged concurrently lands either in this
  // batch or in the next one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  // Keeps only the raw message payload, without the pattern's time, level or logger name;
  // base_sink already holds mutex_ during this call.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Deterministic on every platform (unlike the standard distributions).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Adds a fixed odd increment to the state and scrambles the sum with two xor-shift-and-multiply
  // rounds and a final xor-shift, so the state alone decides the sequence.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) {
    // Keeps the top 53 bits and scales them by 2^-53, giving a fraction in [0, 1) that a double
    // holds exactly, so the result lies in [lo, hi).
    return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
  }
  // Remainder of next() by n, so n must be positive; below(5) gives 0 to 4.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// Element sets with the mix of the active catalogue: mostly low orbits of the
// large constellations, sun-synchronous and other low orbits, navigation
// satellites in medium orbits, geostationary, Molniya and transfer orbits.
inline std::vector<Elements> realistic_element_sets(std::size_t count, std::uint64_t seed,
                                                    UtcTime around) {
  Random r(seed);
  std::vector<Elements> out;
  out.reserve(count);
  // Each set takes its values from r in a fixed order, so adding, removing or reordering a draw
  // changes every later set for the same seed.
  for (std::size_t i = 0; i < count; ++i) {
    Elements e;
    // Catalogue numbers are 40000 plus the index, so they are distinct within one call.
    e.norad_cat_id = 40000 + i;
    e.element_set_no = 999;
    e.rev_at_epoch = static_cast<std::uint64_t>(r.below(90000));
    // Epochs fall up to three days before `around` and then a further 0 to 999999 microseconds
    // earlier, so they carry sub-second parts.
    e.epoch = around - std::chrono::seconds(static_cast<std::int64_t>(r.uniform(0, 3 * 86400.0))) -
              std::chrono::microseconds(r.below(1'000'000));
    e.ra_of_asc_node = r.uniform(0, 360);
    e.arg_of_pericenter = r.uniform(0, 360);
    e.mean_anomaly = r.uniform(0, 360);
    // kind runs from 0 to 99, so the branch limits read as shares out of 100: 55, then 5, 10, 1,
    // 15, 4, 8, 1 and the last 1.
    const int kind = r.below(100);
    std::string name;
    char buf[64];
    // Any field a branch leaves unset keeps the value of a default-constructed Elements.
    if (kind < 55) {
      static constexpr double shells[] = {53.05, 53.2, 43.0, 70.0, 97.6};
      e.inclination = shells[r.below(5)] + r.uniform(-0.02, 0.02);
      e.mean_motion = r.uniform(15.02, 15.35);
      e.eccentricity = r.uniform(0.0001, 0.0003);
      e.bstar = r.uniform(1e-5, 6e-4);
      e.mean_motion_dot = r.uniform(1e-6, 8e-5);
      std::snprintf(buf, sizeof buf, "STARLINK-%d", 1000 + r.below(30000));
    } else if (kind < 60) {
      e.inclination = 87.9 + r.uniform(-0.05, 0.05);
      e.mean_motion = r.uniform(13.1, 13.2);
      e.eccentricity = r.uniform(0.0001, 0.0004);
      e.bstar = r.uniform(1e-5, 5e-4);
      std::snprintf(buf, sizeof buf, "ONEWEB-%04d", r.below(700));
    } else if (kind < 70) {
      e.inclination = r.uniform(97.3, 98.8);
      e.mean_motion = r.uniform(14.2, 15.3);
      e.eccentricity = r.uniform(0.0001, 0.002);
      e.bstar = r.uniform(1e-5, 4e-4);
      e.mean_motion_dot = r.uniform(1e-7, 2e-5);
      std::snprintf(buf, sizeof buf, "SSO SAT %d", r.below(5000));
    } else if (kind < 71) {
      e.inclination = 51.64;
      e.mean_motion = r.uniform(15.48, 15.52);
      e.eccentricity = r.uniform(0.0003, 0.0008);
      e.bstar = r.uniform(1e-4, 4e-4);
      e.mean_motion_dot = r.uniform(5e-5, 2e-4);
      e.mean_motion_ddot = 0;
      std::snprintf(buf, sizeof buf, "ISS LIKE %d", r.below(100));
    } else if (kind < 86) {
      e.inclination = r.uniform(0, 100);
      e.mean_motion = r.uniform(12.5, 16.0);
      e.eccentricity = r.uniform(0.0001, 0.02);
      e.bstar = r.uniform(-1e-5, 8e-4);
      e.mean_motion_dot = r.uniform(-1e-6, 1e-4);
      std::snprintf(buf, sizeof buf, "LEO OBJECT %d", r.below(9000));
    } else if (kind < 90) {
      e.inclination = r.uniform(54.5, 65.5);
      e.mean_motion = r.uniform(1.7, 2.13);
      e.eccentricity = r.uniform(0.0005, 0.01);
      std::snprintf(buf, sizeof buf, "NAVSAT %d", r.below(300));
    } else if (kind < 98) {
      e.inclination = r.uniform(0, 6);
      e.mean_motion = r.uniform(1.0025, 1.0029);
      e.eccentricity = r.uniform(0.00005, 0.001);
      std::snprintf(buf, sizeof buf, "GEO COMSAT %d", r.below(900));
    } else if (kind < 99) {
      e.inclination = 63.4 + r.uniform(-1, 1);
      e.mean_motion = r.uniform(2.0, 2.01);
      e.eccentricity = r.uniform(0.68, 0.74);
      e.arg_of_pericenter = 270 + r.uniform(-10, 10);
      std::snprintf(buf, sizeof buf, "MOLNIYA %d", r.below(99));
    } else {
      e.inclination = r.uniform(5, 28);
      e.mean_motion = r.uniform(2.2, 3.6);
      e.eccentricity = r.uniform(0.55, 0.73);
      e.bstar = r.uniform(0, 1e-3);
      std::snprintf(buf, sizeof buf, "R/B GTO %d", r.below(999));
    }
    // The precision of the service's numbers.
    auto round_to = [](double v, double scale) { return std::round(v * scale) / scale; };
    // Rounds to `digits` significant digits. Zero is returned as is because log10(0) is not
    // finite. For 0.000123456 and 5 digits, floor(log10) is -4, the scale is 10^8 and the result
    // is 0.00012346.
    auto significant = [&](double v, int digits) {
      if (v == 0) {
        return 0.0;
      }
      const double scale = std::pow(10.0, digits - 1 - std::floor(std::log10(std::fabs(v))));
      return std::round(v * scale) / scale;
    };
    // Angles keep four decimals, eccentricity keeps seven, and the mean motion and its rate keep
    // eight, while bstar keeps five significant digits.
    e.inclination = round_to(e.inclination, 1e4);
    e.ra_of_asc_node = round_to(e.ra_of_asc_node, 1e4);
    e.arg_of_pericenter = round_to(e.arg_of_pericenter, 1e4);
    e.mean_anomaly = round_to(e.mean_anomaly, 1e4);
    e.eccentricity = round_to(e.eccentricity, 1e7);
    e.mean_motion = round_to(e.mean_motion, 1e8);
    e.mean_motion_dot = round_to(e.mean_motion_dot, 1e8);
    e.bstar = significant(e.bstar, 5);
    name = buf;
    e.object_name = name;
    // The object id is a year from 1990 to 2025, a zero-padded number from 001 to 300 and a letter
    // from A to T.
    std::snprintf(buf, sizeof buf, "%d-%03d%c", 1990 + r.below(36), 1 + r.below(300),
                  static_cast<char>('A' + r.below(20)));
    e.object_id = std::string(buf);
    out.push_back(std::move(e));
  }
  return out;
}

// A child process with pipes to its standard input and output.
class ChildProcess {
 public:
  // Ignoring SIGPIPE makes a write to a child that has exited fail inside write_stdin instead of
  // ending the test process; the setting applies to the whole process.
  explicit ChildProcess(const std::vector<std::string>& argv) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // Both pipes close on exec, so the child keeps only the ends that the dup2 actions place on
    // descriptors 0 and 1, which do not inherit that flag. If a pipe fails, the object stays
    // unstarted with no descriptors.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // args[0] is used as a path with no PATH search, so the first argument must name the
    // executable by path. The pointers refer into argv, which outlives this call.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), ::environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent's ends are kept even when spawning failed. Closing the child's ends above lets
    // the child see end of input once close_stdin runs, and lets reads here see end of output once
    // the child exits.
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Closes input first so a child that reads to the end can finish. A child that finish has not
  // reaped gets SIGTERM and is waited for, so no zombie is left.
  ~ChildProcess() {
    close_stdin();
    if (pid_ > 0) {
      if (!exited_) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
    if (stdout_ >= 0) {
      ::close(stdout_);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Loops because write may take only part of the text. It stops early on any error, such as a
  // closed pipe, or when input is already closed, and the rest of the text is dropped.
  void write_stdin(std::string_view text) {
    while (!text.empty() && stdin_ >= 0) {
      const ssize_t n = ::write(stdin_, text.data(), text.size());
      if (n <= 0) {
        break;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

  // One line of output, waiting at most `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms) {
    // Reads one byte per call so nothing past the newline leaves the pipe; the rest stays for the
    // next read_line or for finish. The timeout applies to each byte, not the whole line. A
    // timeout, an error or the end of output returns nothing and drops the partial line. The
    // returned line excludes the newline.
    std::string line;
    for (;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) {
        return std::nullopt;
      }
      char c = 0;
      if (::read(stdout_, &c, 1) != 1) {
        return std::nullopt;
      }
      if (c == '\n') {
        return line;
      }
      line += c;
    }
  }

  // The rest of the output and the exit status.
  std::pair<std::string, int> finish() {
    // Closing input first lets a child that reads to the end of its input finish writing and exit,
    // so the read loop below reaches end of output.
    close_stdin();
    std::string all;
    char buf[65536];
    ssize_t n = 0;
    while ((n = ::read(stdout_, buf, sizeof buf)) > 0) {
      all.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    // A child ended by a signal gives -1 instead of an exit status.
    return {all, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

 private:
  // -1 until a spawn succeeds; started() and the destructor test it.
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  // Set by finish so the destructor does not signal a process that has already been reaped.
  bool exited_ = false;
};

}  // namespace tarnwick::testing
