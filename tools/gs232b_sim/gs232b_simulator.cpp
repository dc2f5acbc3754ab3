/*
 * Simulates an azimuth/elevation controller on a pseudo-terminal: start() opens the controller
 * side and can publish the device path through a symbolic link. A background thread polls that
 * side, splits incoming bytes into lines at CR or LF, records each line and answers it. The
 * position moves toward the target at the slew rates, worked out from elapsed time each time
 * advance() runs. One mutex guards all state. Replies, including delayed ones queued in pending_,
 * are written from the thread's loop, which is also where an unplug requested from another thread
 * closes the descriptor.
 */
#include "gs232b_simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace tarnwick::sim {

namespace {

// Moves by at most max_step without overshooting: from 10 toward 20 with a step of 3 gives 13, and
// from 10 toward 11 gives 11.
double step_toward(double from, double to, double max_step) {
  const double diff = to - from;
  if (std::abs(diff) <= max_step) {
    return to;
  }
  return from + (diff > 0 ? max_step : -max_step);
}

}  // namespace

Result<std::unique_ptr<Gs232bSimulator>> Gs232bSimulator::start(Options options) {
  // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return fail(fmt::format("posix_openpt: {}", std::strerror(errno)));
  }
  char name[128] = {};
  // The subordinate side can only be opened after grantpt and unlockpt; ptsname_r gives the path
  // the station opens. errno is saved first because close() may change it.
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("pseudo-terminal set-up: {}", std::strerror(err)));
  }
  // Raw mode on the controller's side too: no echo, no line editing, no
  // CR/LF translation of what the station sends.
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  if (!options.link_path.empty()) {
    std::error_code ec;
    // Any existing entry is removed first, since create_symlink fails when the path exists. Only
    // the error from create_symlink is acted on.
    std::filesystem::remove(options.link_path, ec);
    std::filesystem::create_symlink(name, options.link_path, ec);
    if (ec) {
      ::close(fd);
      return fail(fmt::format("cannot create link {}: {}", options.link_path, ec.message()));
    }
  }
  return std::unique_ptr<Gs232bSimulator>(new Gs232bSimulator(fd, name, std::move(options)));
}

Gs232bSimulator::Gs232bSimulator(int master_fd, std::string device_path, Options options)
    : master_fd_(master_fd),
      device_path_(std::move(device_path)),
      link_path_(options.link_path),
      reply_form_(options.reply_form),
      slew_az_(options.slew_az_deg_per_s),
      slew_el_(options.slew_el_deg_per_s),
      position_{options.az_deg, options.el_deg},
      target_{options.az_deg, options.el_deg},
      last_advance_(std::chrono::steady_clock::now()),
      thread_([this] { run(); }) {}

// The thread notices running_ on its next pass, within about 10 ms. It is joined before the
// descriptor is closed, so it never polls a closed descriptor.
Gs232bSimulator::~Gs232bSimulator() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  thread_.join();
  if (master_fd_ >= 0) {
    ::close(master_fd_);
  }
  if (!link_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(link_path_, ec);
  }
}

void Gs232bSimulator::run() {
  char buffer[256];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<WireLine> lines;
    int fd;
    {
      std::lock_guard lock(mutex_);
      if (!running_) {
        return;
      }
      // An unplug requested from another thread is carried out here, between two polls.
      if (unplug_asked_ && master_fd_ >= 0) {
        close_master();
      }
      advance(now);
      // Delayed replies that are due are written in queue order; replies not yet due stay in the
      // queue.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due <= now) {
          write_to_station(it->bytes);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
      fd = master_fd_;
    }
    // After an unplug the loop still runs, advancing the axes every 10 ms, until the destructor
    // stops it.
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    // The 10 ms timeout bounds how late a delayed reply or a shutdown is noticed.
    const int ready = ::poll(&p, 1, 10);
    if (ready <= 0 || (p.revents & POLLIN) == 0) {
      // With no station on the other side the master reports a hang-up
      // at once; wait instead of spinning.
      if (ready > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The callback is copied under the lock and called after the lock is released. It may
    // therefore call this object's locking methods without deadlocking on the non-recursive mutex.
    std::function<void(const WireLine&)> callback;
    {
      std::lock_guard lock(mutex_);
      const auto at = std::chrono::steady_clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        // CR and LF both end a line and empty lines are skipped, so "C2\r\n" yields one line,
        // "C2". An unfinished line carries over to the next read in partial_.
        if (c == '\r' || c == '\n') {
          if (!partial_.empty()) {
            received_.push_back({at, partial_});
            lines.push_back(received_.back());
            handle_line(partial_, at);
            partial_.clear();
          }
        } else {
          partial_ += c;
        }
      }
      callback = on_line_;
    }
    // Wakes any callers blocked in wait_for_received().
    received_cv_.notify_all();
    if (callback) {
      for (const auto& line : lines) {
        callback(line);
      }
    }
  }
}

void Gs232bSimulator::advance(std::chrono::steady_clock::time_point now) {
  // dt is in seconds; for example, at 6 °/s and dt = 0.5, each axis moves at most 3°.
  const double dt = std::chrono::duration<double>(now - last_advance_).count();
  last_advance_ = now;
  position_.az_deg = step_toward(position_.az_deg, target_.az_deg, slew_az_ * dt);
  position_.el_deg = step_toward(position_.el_deg, target_.el_deg, slew_el_ * dt);
}

void Gs232bSimulator::handle_line(const std::string& line,
                                  std::chrono::steady_clock::time_point now) {
  // The position is brought up to date first, so "S" stops the axes where they are now and "C2"
  // reports the current angles.
  advance(now);
  if (line == "C2") {
    std::string reply;
    switch (fault_) {
      case Fault::silent:
        return;
      case Fault::garbage:
        reply = "?>\x80\xff\r\n";
        break;
      case Fault::none:
      case Fault::delay:
        reply = position_reply() + "\r\n";
        break;
    }
    if (fault_ == Fault::delay) {
      // The reply is queued with its due time, and run() writes it once that time has passed.
      pending_.push_back({now + delay_, std::move(reply)});
    } else {
      write_to_station(reply);
    }
  } else if (line.size() >= 2 && line[0] == 'W') {
    int az = 0;
    int el = 0;
    // Needs two integers, clamped to azimuth 0–450 and elevation 0–180: "W500 90" sets the target
    // to (450, 90). A W line that does not hold two integers changes nothing.
    if (std::sscanf(line.c_str() + 1, "%d %d", &az, &el) == 2) {
      target_ = {std::clamp(az, 0, 450) * 1.0, std::clamp(el, 0, 180) * 1.0};
    }
  } else if (line == "A") {
    // "A" stops azimuth, "E" stops elevation and "S" stops both, each by setting the target to the
    // current position.
    target_.az_deg = position_.az_deg;
  } else if (line == "E") {
    target_.el_deg = position_.el_deg;
  } else if (line == "S") {
    target_ = position_;
  }
}

std::string Gs232bSimulator::position_reply() const {
  // Angles are rounded to whole degrees. The signed form turns (123.6, 45.2) into "+0124+0045";
  // the other form gives "AZ=124 EL=045".
  const auto az = std::lround(position_.az_deg);
  const auto el = std::lround(position_.el_deg);
  if (reply_form_ == ReplyForm::signed_digits) {
    return fmt::format("{:+05}{:+05}", az, el);
  }
  return fmt::format("AZ={:03} EL={:03}", az, el);
}

void Gs232bSimulator::write_to_station(const std::string& bytes) {
  if (master_fd_ >= 0) {
    // A station that is not reading loses the reply, as on a real line.
    (void)!::write(master_fd_, bytes.data(), bytes.size());
  }
}

// Extrapolates from last_advance_ the same way advance() does, but stores nothing, so it can stay
// const.
Gs232bSimulator::Pointing Gs232bSimulator::position() const {
  std::lock_guard lock(mutex_);
  const double dt =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - last_advance_).count();
  return {step_toward(position_.az_deg, target_.az_deg, slew_az_ * dt),
          step_toward(position_.el_deg, target_.el_deg, slew_el_ * dt)};
}

Gs232bSimulator::Pointing Gs232bSimulator::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void Gs232bSimulator::set_position(double az_deg, double el_deg) {
  std::lock_guard lock(mutex_);
  position_ = target_ = {az_deg, el_deg};
  // Resetting last_advance_ keeps the time before this call from moving the new position.
  last_advance_ = std::chrono::steady_clock::now();
}

void Gs232bSimulator::set_slew_rates(double az_deg_per_s, double el_deg_per_s) {
  std::lock_guard lock(mutex_);
  // Time already elapsed is applied at the old rates before the new rates take over.
  advance(std::chrono::steady_clock::now());
  slew_az_ = az_deg_per_s;
  slew_el_ = el_deg_per_s;
}

void Gs232bSimulator::set_reply_form(ReplyForm form) {
  std::lock_guard lock(mutex_);
  reply_form_ = form;
}

void Gs232bSimulator::set_fault(Fault fault, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  delay_ = delay;
}

void Gs232bSimulator::unplug() {
  std::unique_lock lock(mutex_);
  // Queued delayed replies are dropped. On the simulator's own thread, for example from an on_line
  // callback, the descriptor is closed at once; from any other thread the call waits until the
  // loop has closed it.
  pending_.clear();
  if (master_fd_ < 0) {
    return;
  }
  if (std::this_thread::get_id() == thread_.get_id()) {
    close_master();
    return;
  }
  // The simulator's thread closes it between two polls: a descriptor closed
  // while a poll holds it stays open until the poll returns, and the
  // station's next write would still go through.
  unplug_asked_ = true;
  unplugged_cv_.wait(lock, [this] { return master_fd_ < 0; });
}

void Gs232bSimulator::close_master() {
  ::close(master_fd_);
  // -1 marks the descriptor as closed; run() and write_to_station() both check for it.
  master_fd_ = -1;
  unplug_asked_ = false;
  unplugged_cv_.notify_all();
}

std::vector<WireLine> Gs232bSimulator::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void Gs232bSimulator::clear_received() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

bool Gs232bSimulator::wait_for_received(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns true once at least count lines have been recorded since the last clear_received(), or
  // false when the timeout expires first.
  return received_cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void Gs232bSimulator::on_line(std::function<void(const WireLine&)> callback) {
  std::lock_guard lock(mutex_);
  on_line_ = std::move(callback);
}

}  // namespace tarnwick::sim
