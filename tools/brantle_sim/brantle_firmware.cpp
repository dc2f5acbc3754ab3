/*
 * Models the positioner firmware behind the UART link. Text written to it is split into
 * ';'-terminated commands, executed, and answered with replies sent through `notify` on the
 * executor. Each axis moves in simulated time from `from_deg` toward a target at its slew rate, or
 * jogs at a fixed rate, and its position is computed on demand from the clock, not stepped by a
 * timer. A track is a buffer of timed points plus an optional stow point. advance() must run with
 * the current time before any state is read or changed; it plays due points and drives the state
 * from idle through prepositioning and playing to done, or to aborted. All state is guarded by one
 * mutex.
 */
#include "brantle_firmware.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "positioner/brantle_codec.hpp"

namespace tarnwick::sim {

namespace net = boost::asio;
using std::chrono::nanoseconds;

namespace {

// Tolerance for deciding that an axis has reached its target, so floating-point rounding in the
// travel computation does not keep it "moving".
constexpr double epsilon_deg = 1e-9;

double seconds(nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

// Parses a whole string as a signed integer, accepting a leading '+'. It rejects an empty string,
// a lone "+", and anything with characters left after the number. For example, "+450" gives 450,
// while "45x" gives nothing.
std::optional<std::int64_t> integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  std::int64_t v = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

// A jog moves linearly from `from_deg` and is clamped to the limits. A slew covers slew_deg_s ×
// elapsed toward the target and then stops there. For example, from 10 toward 40 at 10 deg/s:
// after 2 s it is at 30, and after 3.5 s it is at 40. Times before `since` count as zero elapsed.
double BrantleFirmware::Axis::mechanical_at(nanoseconds t) const {
  const double elapsed = std::max(0.0, seconds(t - since));
  if (jog_deg_s != 0) {
    return std::clamp(from_deg + jog_deg_s * elapsed, min_deg, max_deg);
  }
  const double d = target_deg - from_deg;
  const double travel = slew_deg_s * elapsed;
  return std::abs(d) <= travel ? target_deg : from_deg + std::copysign(travel, d);
}

bool BrantleFirmware::Axis::at_target(nanoseconds t) const {
  return jog_deg_s == 0 && std::abs(mechanical_at(t) - target_deg) < epsilon_deg;
}

// The target is given in displayed degrees, and the homing offset is subtracted before clamping to
// the mechanical limits. The start time is never earlier than `since`, so the motion cannot
// restart in the past.
void BrantleFirmware::Axis::move_to(double deg, nanoseconds t) {
  t = std::max(t, since);
  from_deg = mechanical_at(t);
  target_deg = std::clamp(deg - offset_deg, min_deg, max_deg);
  jog_deg_s = 0;
  since = t;
}

// Freezes the current position as the new start, so a change of rate never makes the axis jump. A
// rate of zero is what hold uses to stop in place.
void BrantleFirmware::Axis::jog(double deg_s, nanoseconds t) {
  t = std::max(t, since);
  from_deg = mechanical_at(t);
  target_deg = from_deg;
  jog_deg_s = deg_s;
  since = t;
}

void BrantleFirmware::Axis::hold(nanoseconds t) {
  jog(0, t);
}

BrantleFirmware::BrantleFirmware(net::any_io_executor executor,
                                 std::function<void(std::string)> notify, Clock clock)
    : executor_(std::move(executor)), notify_(std::move(notify)), clock_(std::move(clock)) {
  // Without an injected clock, the steady clock is used; tests can pass their own clock to control
  // time.
  if (!clock_) {
    clock_ = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  }
  az_.slew_deg_s = 10;
  az_.max_deg = 360;
  az_.counts_per_deg = brantle::counts_per_degree(tarnwick::Axis::az);
  el_.slew_deg_s = 5;
  el_.max_deg = 180;
  el_.counts_per_deg = brantle::counts_per_degree(tarnwick::Axis::el);
}

nanoseconds BrantleFirmware::now() const {
  return clock_();
}

void BrantleFirmware::set_silent(bool on) {
  std::lock_guard lock(mutex_);
  silent_ = on;
}
void BrantleFirmware::set_garbage(bool on) {
  std::lock_guard lock(mutex_);
  garbage_ = on;
}
void BrantleFirmware::set_full_after(std::optional<std::size_t> n) {
  std::lock_guard lock(mutex_);
  full_after_ = n;
}
void BrantleFirmware::set_capacity(std::size_t points) {
  std::lock_guard lock(mutex_);
  capacity_ = points;
}
void BrantleFirmware::set_prepositioning_time(nanoseconds d) {
  std::lock_guard lock(mutex_);
  prepositioning_time_ = d;
}
void BrantleFirmware::set_mtu(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  mtu_ = bytes;
}

void BrantleFirmware::set_slew_rates(double az_deg_s, double el_deg_s) {
  std::lock_guard lock(mutex_);
  const auto t = now();
  advance(t);
  // Each axis is held at its current position so the motion so far is kept at the old rate. Then
  // the target and jog rate are restored, so the axis continues toward the same goal at the new
  // rate from now on.
  for (auto [axis, rate] : {std::pair{&az_, az_deg_s}, std::pair{&el_, el_deg_s}}) {
    const double target = axis->target_deg;
    const double jog = axis->jog_deg_s;
    axis->hold(t);
    axis->slew_deg_s = rate;
    axis->target_deg = target;
    axis->jog_deg_s = jog;
  }
}

void BrantleFirmware::set_position(double az_deg, double el_deg) {
  std::lock_guard lock(mutex_);
  const auto t = now();
  // Sets the position directly, with no motion: from and target are both set to the clamped
  // mechanical equivalent, and the axis is left at rest.
  for (auto [axis, deg] : {std::pair{&az_, az_deg}, std::pair{&el_, el_deg}}) {
    axis->from_deg = axis->target_deg =
        std::clamp(deg - axis->offset_deg, axis->min_deg, axis->max_deg);
    axis->jog_deg_s = 0;
    axis->since = t;
  }
}

BrantleFirmware::AxisReading BrantleFirmware::axis(bool elevation) {
  std::lock_guard lock(mutex_);
  const auto t = now();
  advance(t);
  const Axis& a = elevation ? el_ : az_;
  // The reading in degrees includes the homing offset; the counts are taken from the mechanical
  // position without it.
  const double mechanical = a.mechanical_at(t);
  return {mechanical + a.offset_deg, brantle::round_saturating(mechanical * a.counts_per_deg),
          a.enabled, a.homed};
}

std::vector<std::string> BrantleFirmware::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<BrantleFirmware::Point> BrantleFirmware::points_taken() const {
  std::lock_guard lock(mutex_);
  return points_taken_;
}

std::string BrantleFirmware::track_state() {
  std::lock_guard lock(mutex_);
  advance(now());
  return state_word();
}

// Bytes are buffered until a ';' arrives, so a command split across several writes is still
// executed once complete. CR, LF and spaces are removed, empty commands are skipped, and every
// other command is recorded before it runs. Each command gets a fresh timestamp and an advance()
// first, so replies reflect the motion up to that moment.
void BrantleFirmware::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  for (auto end = pending_.find(';'); end != std::string::npos; end = pending_.find(';')) {
    std::string command = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    std::erase_if(command, [](char c) { return c == '\r' || c == '\n' || c == ' '; });
    if (command.empty()) {
      continue;
    }
    commands_.push_back(command);
    const auto t = now();
    advance(t);
    send(execute(command, t));
  }
}

// Runs under the caller's lock. Silent mode drops the reply and garbage mode replaces it. A
// newline is appended, and the result is cut into chunks of at most mtu_ bytes, with 0 meaning a
// single chunk. For example, "TSSTAT:PLAYING,3,1200,800" plus the newline is 26 bytes, which with
// an MTU of 20 gives chunks of 20 and 6.
void BrantleFirmware::send(std::string reply) {
  if (silent_) {
    return;
  }
  if (garbage_) {
    reply = "~#?%&";
  }
  reply += '\n';
  std::vector<std::string> payloads;
  const std::size_t size = mtu_ == 0 ? reply.size() : mtu_;
  for (std::size_t i = 0; i < reply.size(); i += size) {
    payloads.push_back(reply.substr(i, size));
  }
  // Posted, as a radio would send them after the write has been handled.
  net::post(executor_, [notify = notify_, payloads = std::move(payloads)] {
    for (const auto& p : payloads) {
      notify(p);
    }
  });
}

// Track time counts from TSGO and keeps running through underrun, stowing and done; in every other
// state it is 0.
std::int64_t BrantleFirmware::track_ms(nanoseconds t) const {
  switch (state_) {
    case State::playing:
    case State::underrun:
    case State::stowing:
    case State::done:
      return std::chrono::duration_cast<std::chrono::milliseconds>(t - play_started_).count();
    default:
      return 0;
  }
}

// Prepositioning ends only when both axes are on target and the minimum prepositioning time has
// passed. While playing, every point whose time has come is consumed, and each axis move starts at
// the point's scheduled instant, not at `t`. An advance called late therefore puts the axes where
// they would have been. When the buffer runs dry, the state goes to stowing if a stow point
// exists, otherwise to underrun; new points move it back to playing.
void BrantleFirmware::advance(nanoseconds t) {
  if (state_ == State::prepositioning && az_.at_target(t) && el_.at_target(t) &&
      t - prep_started_ >= prepositioning_time_) {
    state_ = State::prepositioned;
  }
  if (state_ == State::playing || state_ == State::underrun) {
    const auto tt = track_ms(t);
    while (!buffer_.empty() && static_cast<std::int64_t>(buffer_.front().t_ms) <= tt) {
      const Point p = buffer_.front();
      buffer_.erase(buffer_.begin());
      const nanoseconds at = play_started_ + std::chrono::milliseconds(p.t_ms);
      az_.move_to(p.az_tenths / 10.0, at);
      el_.move_to(p.el_tenths / 10.0, at);
      last_played_ = p;
    }
    if (!buffer_.empty()) {
      state_ = State::playing;
    } else if (stow_) {
      state_ = State::stowing;
      az_.move_to(stow_->az_tenths / 10.0, t);
      el_.move_to(stow_->el_tenths / 10.0, t);
    } else {
      state_ = State::underrun;
    }
  }
  if (state_ == State::stowing && az_.at_target(t) && el_.at_target(t)) {
    state_ = State::done;
  }
}

std::string BrantleFirmware::state_word() const {
  switch (state_) {
    case State::idle:
      return "IDLE";
    case State::prepositioning:
      return "PREPOSITIONING";
    case State::prepositioned:
      return "PREPOSITIONED";
    case State::playing:
      return "PLAYING";
    case State::underrun:
      return "UNDERRUN";
    case State::stowing:
      return "STOWING";
    case State::done:
      return "DONE";
    case State::aborted:
      return "ABORTED";
  }
  return "IDLE";
}

// Resets the track completely, including the count used for the full limit and for stow detection;
// the points recorded in points_taken_ are kept.
void BrantleFirmware::clear_track(State state) {
  state_ = state;
  buffer_.clear();
  stow_.reset();
  last_played_.reset();
  taken_since_new_ = 0;
}

std::string BrantleFirmware::execute(std::string_view command, nanoseconds t) {
  if (command == "VER") {
    return fmt::format("VER:{}", version);
  }
  if (command.starts_with("AZ")) {
    return axis_command(az_, "AZ", command.substr(2), t);
  }
  if (command.starts_with("EL")) {
    return axis_command(el_, "EL", command.substr(2), t);
  }
  // Both commands stop the axes where they are and return to idle with an empty track, whatever
  // state the track was in.
  if (command == "TSNEW" || command == "TSCLR") {
    az_.hold(t);
    el_.hold(t);
    clear_track(State::idle);
    return "ACK";
  }
  if (command.starts_with("TSPT")) {
    return track_point(command.substr(4), t);
  }
  // Preparation needs buffered points, the idle state and both axes enabled. It slews to the first
  // point, and the advance() right after it can move straight to prepositioned when the axes are
  // already there and the minimum time is zero.
  if (command == "TSPREP") {
    if (buffer_.empty()) {
      return "ERR:EMPTY";
    }
    if (state_ != State::idle) {
      return "ERR:BUSY";
    }
    if (!az_.enabled || !el_.enabled) {
      return "ERR:DISABLED";
    }
    az_.move_to(buffer_.front().az_tenths / 10.0, t);
    el_.move_to(buffer_.front().el_tenths / 10.0, t);
    prep_started_ = t;
    state_ = State::prepositioning;
    advance(t);
    return "ACK";
  }
  if (command == "TSGO") {
    if (state_ != State::prepositioned) {
      return "ERR:NOT PREPOSITIONED";
    }
    play_started_ = t;
    state_ = State::playing;
    advance(t);
    return "ACK";
  }
  // Stopping an active track holds both axes and leaves the state aborted until TSNEW or TSCLR; in
  // other states it changes nothing. In every case the reply is ACK.
  if (command == "TSSTOP") {
    switch (state_) {
      case State::prepositioning:
      case State::prepositioned:
      case State::playing:
      case State::underrun:
      case State::stowing:
        az_.hold(t);
        el_.hold(t);
        state_ = State::aborted;
        break;
      default:
        break;
    }
    return "ACK";
  }
  if (command == "TSSTAT") {
    const auto tt = track_ms(t);
    // The time reported is the next buffered point's time, or else the last point played, or 0
    // when neither exists.
    const std::int64_t next = !buffer_.empty() ? buffer_.front().t_ms
                              : last_played_   ? last_played_->t_ms
                                               : 0;
    return fmt::format("TSSTAT:{},{},{},{}", state_word(), buffer_.size(), next, tt);
  }
  return "ERR:UNKNOWN";
}

std::string BrantleFirmware::axis_command(Axis& axis, std::string_view name, std::string_view rest,
                                          nanoseconds t) {
  // Numbers follow the command letters; `skip` is the length of those letters inside `rest`.
  const auto number = [&](std::size_t skip) { return integer(rest.substr(skip)); };
  if (rest == "EN") {
    axis.enabled = true;
    return "ACK";
  }
  if (rest == "DIS") {
    axis.hold(t);
    axis.enabled = false;
    return "ACK";
  }
  if (rest == "S") {
    axis.hold(t);
    return "ACK";
  }
  if (rest == "D") {
    return fmt::format("{}D:{:.1f}", name, axis.mechanical_at(t) + axis.offset_deg);
  }
  if (rest == "C") {
    return fmt::format("{}C:{}", name,
                       brantle::round_saturating(axis.mechanical_at(t) * axis.counts_per_deg));
  }
  if (rest == "H") {
    return fmt::format("{}H:{}", name, axis.homed ? 1 : 0);
  }
  // The offset is chosen so the current position reads as the given tenths of a degree. For
  // example, HOME900 at a mechanical 87.5 sets the offset to 2.5, so AZD then reports 90.0.
  if (rest.starts_with("HOME")) {
    const auto n = number(4);
    if (!n) {
      return "ERR:SYNTAX";
    }
    axis.offset_deg = static_cast<double>(*n) / 10.0 - axis.mechanical_at(t);
    axis.homed = true;
    return "ACK";
  }
  // VJ is checked for syntax only and has no effect on the axis.
  if (rest.starts_with("VJ")) {
    return number(2) ? "ACK" : "ERR:SYNTAX";
  }
  if (rest.starts_with("G") || rest.starts_with("F") || rest.starts_with("B")) {
    const auto n = number(1);
    if (!n) {
      return "ERR:SYNTAX";
    }
    if (!axis.enabled) {
      return "ERR:DISABLED";
    }
    // G takes a target in tenths of a displayed degree. F and B take a rate, which is divided by
    // counts_per_deg to get degrees per second; F jogs forward and B backward.
    if (rest.front() == 'G') {
      axis.move_to(static_cast<double>(*n) / 10.0, t);
    } else {
      const double rate = static_cast<double>(*n) / axis.counts_per_deg;
      axis.jog(rest.front() == 'F' ? rate : -rate, t);
    }
    return "ACK";
  }
  return "ERR:UNKNOWN";
}

// Expects three integers separated by exactly two commas. A comma must be found before the first
// and second fields and must be absent after the third. For example, "1,2" fails when the second
// field is read, because a comma is still required there.
std::string BrantleFirmware::track_point(std::string_view args, nanoseconds t) {
  std::int64_t fields[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto comma = args.find(',');
    if ((i < 2) == (comma == std::string_view::npos)) {
      return "ERR:SYNTAX";
    }
    const auto v = integer(args.substr(0, comma));
    if (!v) {
      return "ERR:SYNTAX";
    }
    fields[i] = *v;
    args = comma == std::string_view::npos ? std::string_view{} : args.substr(comma + 1);
  }
  // The time field must fit the unsigned 32-bit point time.
  if (fields[2] < 0 || fields[2] > 0xFFFFFFFFLL) {
    return "ERR:SYNTAX";
  }
  // Two separate limits apply: full_after_ counts every point accepted since TSNEW, including stow
  // points, while capacity_ counts only points still buffered.
  if ((full_after_ && taken_since_new_ >= *full_after_) || buffer_.size() >= capacity_) {
    return "NAK:FULL";
  }
  const Point p{static_cast<std::int32_t>(fields[0]), static_cast<std::int32_t>(fields[1]),
                static_cast<std::uint32_t>(fields[2])};
  // A point no later than the one before it is the stow point: played once
  // the track has run out.
  const std::optional<std::uint32_t> last = !buffer_.empty() ? std::optional(buffer_.back().t_ms)
                                            : last_played_   ? std::optional(last_played_->t_ms)
                                                             : std::nullopt;
  // The first point after TSNEW is always buffered. A later stow point replaces any earlier one
  // and does not take a buffer slot.
  if (taken_since_new_ > 0 && last && p.t_ms <= *last) {
    stow_ = p;
  } else {
    buffer_.push_back(p);
  }
  ++taken_since_new_;
  points_taken_.push_back(p);
  advance(t);
  return "ACK";
}

}  // namespace tarnwick::sim
