/*
 * Talks to the TS-2000 as text commands over a serial line: set writes a command, and query writes
 * one and waits for the matching reply line, each under one hold of an async lock. The public
 * getters and setters build commands from the cat codec and route through these two. Mode and tone
 * operations first write an FR selection as a separate set. open wires a line framer into the
 * serial connection, probes the radio and then turns satellite mode on.
 */
#include "radio/ts2000.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/activity_log.hpp"
#include "radio/cat_codec.hpp"
#include "serial/serial_port.hpp"

namespace tarnwick {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char vfo_a = '0';
constexpr char vfo_b = '1';

// The select command for a VFO: the cat receive-VFO prefix followed by vfo_a or vfo_b.
std::string receive_vfo(char vfo) {
  return std::string(cat::cmd::receive_vfo) + vfo;
}

}  // namespace

Ts2000::Ts2000(std::shared_ptr<serial::SerialConnection> link, const net::any_io_executor& executor)
    : link_(std::move(link)), exchange_lock_(executor) {}

net::awaitable<Result<std::shared_ptr<Ts2000>>> Ts2000::open(const net::any_io_executor& executor,
                                                             const RadioConfig& config) {
  // The lambda is mutable so pending keeps partial input between reads; each chunk is appended,
  // and every complete line cat::take_lines yields is emitted.
  auto framer = [pending = std::string()](std::string_view bytes,
                                          const std::function<void(std::string)>& emit) mutable {
    pending.append(bytes);
    for (auto& line : cat::take_lines(pending)) {
      emit(std::move(line));
    }
  };
  auto link =
      serial::SerialConnection::open(executor, config.port, config.baud_rate, std::move(framer));
  if (!link) {
    co_return fail(fmt::format("failed to open serial port {}: {}", config.port, link.error()));
  }
  auto radio = std::make_shared<Ts2000>(std::move(*link), executor);
  auto id = co_await radio->query(std::string(cat::cmd::identify));
  // Returning here drops radio, its only owner, together with the link it holds.
  if (!id) {
    co_return fail(fmt::format(
        "opened {} but got no response from a radio: {} (check the radio is powered on, the "
        "port/baud in Station Setup are right, and the radio's PC COM port baud rate matches)",
        config.port, id.error()));
  }
  // A satellite-mode failure is logged but does not fail the open.
  if (auto sat = co_await radio->set_satellite_mode(true); !sat) {
    log_radio("could not enable satellite mode on connect: " + sat.error());
  }
  log_radio(
      fmt::format("connected on {} @ {} baud, ID reply: {}", config.port, config.baud_rate, *id));
  co_return radio;
}

net::awaitable<Status> Ts2000::set(std::string command) {
  // The lock keeps a write from interleaving with a query that is still waiting for its reply.
  auto guard = co_await exchange_lock_.lock();
  auto written = co_await link_->write(command + cat::terminator);
  if (!written) {
    log_radio(cat::error_line(command, written.error()));
    co_return fail(written.error());
  }
  log_radio(cat::set_line(command));
  co_return Status{};
}

net::awaitable<Result<std::string>> Ts2000::query(std::string command) {
  // The lock is held through the write and the whole wait, so no other exchange can consume this
  // query's reply line.
  auto guard = co_await exchange_lock_.lock();
  auto finish = [&command](Result<std::string> r) {
    log_radio(r ? cat::query_line(command, *r) : cat::error_line(command, r.error()));
    return r;
  };
  auto written = co_await link_->write(command + cat::terminator);
  if (!written) {
    co_return finish(fail(written.error()));
  }
  // Unrelated lines do not extend the wait: the deadline is fixed at the write.
  const auto deadline = Clock::now() + reply_timeout;
  for (;;) {
    // Clamped at zero so that a late pass asks receive for a zero wait instead of a negative one.
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    auto received = co_await link_->receive(left);
    switch (received.outcome) {
      case serial::MessageQueue::Outcome::timed_out:
        co_return finish(fail(cat::timeout_message(command)));
      case serial::MessageQueue::Outcome::closed:
        co_return finish(fail("serial connection closed"));
      case serial::MessageQueue::Outcome::message:
        break;
    }
    // Lines that do not start with the command are dropped, and the loop waits again with what is
    // left of the second.
    if (auto rest = cat::reply_to(received.message, command)) {
      co_return finish(std::string(*rest));
    }
  }
}

net::awaitable<Status> Ts2000::set_satellite_mode(bool on) {
  co_return co_await set(std::string(cat::cmd::satellite_mode) + (on ? '1' : '0'));
}

net::awaitable<Result<std::uint64_t>> Ts2000::read_frequency(std::string_view command) {
  auto reply = co_await query(std::string(command));
  if (!reply) {
    co_return fail(reply.error());
  }
  co_return cat::parse_frequency(*reply);
}

net::awaitable<Result<std::uint64_t>> Ts2000::get_frequency() {
  co_return co_await read_frequency(cat::cmd::vfo_a_frequency);
}

net::awaitable<Result<std::uint64_t>> Ts2000::get_sub_frequency() {
  co_return co_await read_frequency(cat::cmd::vfo_b_frequency);
}

net::awaitable<Status> Ts2000::set_frequency(std::uint64_t hz) {
  co_return co_await set(std::string(cat::cmd::vfo_a_frequency) + cat::frequency_param(hz));
}

net::awaitable<Status> Ts2000::set_sub_frequency(std::uint64_t hz) {
  co_return co_await set(std::string(cat::cmd::vfo_b_frequency) + cat::frequency_param(hz));
}

net::awaitable<Result<Mode>> Ts2000::read_mode(char vfo) {
  // The mode command reads the VFO picked by FR, so the selection must succeed first.
  if (auto selected = co_await set(receive_vfo(vfo)); !selected) {
    co_return fail(selected.error());
  }
  auto reply = co_await query(std::string(cat::cmd::mode));
  if (!reply) {
    co_return fail(reply.error());
  }
  co_return cat::parse_mode(*reply);
}

net::awaitable<Status> Ts2000::write_mode(char vfo, Mode mode) {
  if (auto selected = co_await set(receive_vfo(vfo)); !selected) {
    co_return fail(selected.error());
  }
  co_return co_await set(std::string(cat::cmd::mode) + cat::mode_digit(mode));
}

// No tone sends the tone-off switch. Otherwise the tone number is set before the tone switch goes
// on. A frequency that cat::tone_number does not recognise fails with the VFO already selected and
// nothing else sent.
net::awaitable<Status> Ts2000::write_tone(char vfo, std::optional<double> hz) {
  if (auto selected = co_await set(receive_vfo(vfo)); !selected) {
    co_return fail(selected.error());
  }
  if (!hz) {
    co_return co_await set(std::string(cat::cmd::tone) + '0');
  }
  const auto number = cat::tone_number(*hz);
  if (!number) {
    co_return fail(cat::not_standard_tone_message(*hz));
  }
  if (auto picked =
          co_await set(std::string(cat::cmd::tone_number) + cat::tone_number_param(*number));
      !picked) {
    co_return fail(picked.error());
  }
  co_return co_await set(std::string(cat::cmd::tone) + '1');
}

net::awaitable<Result<Mode>> Ts2000::get_mode() {
  co_return co_await read_mode(vfo_a);
}

net::awaitable<Result<Mode>> Ts2000::get_sub_mode() {
  co_return co_await read_mode(vfo_b);
}

net::awaitable<Status> Ts2000::set_mode(Mode mode) {
  co_return co_await write_mode(vfo_a, mode);
}

net::awaitable<Status> Ts2000::set_sub_mode(Mode mode) {
  co_return co_await write_mode(vfo_b, mode);
}

net::awaitable<Status> Ts2000::set_ctcss_tone(std::optional<double> hz) {
  co_return co_await write_tone(vfo_a, hz);
}

net::awaitable<Status> Ts2000::set_sub_ctcss_tone(std::optional<double> hz) {
  co_return co_await write_tone(vfo_b, hz);
}

net::awaitable<Result<bool>> Ts2000::get_ptt() {
  auto reply = co_await query(std::string(cat::cmd::status));
  if (!reply) {
    co_return fail(reply.error());
  }
  co_return cat::parse_transmitting(*reply);
}

// The flag is guarded by a plain std::mutex because these calls are synchronous and do not take
// the async exchange lock.
bool Ts2000::simplex() const {
  std::lock_guard lock(simplex_mutex_);
  return simplex_;
}

void Ts2000::set_simplex(bool on) {
  std::lock_guard lock(simplex_mutex_);
  simplex_ = on;
}

const std::string& Ts2000::port() const {
  return link_->path();
}

// The copy keeps the connection alive while release is awaited.
net::awaitable<void> Ts2000::release() {
  auto link = link_;
  co_await link->release();
}

}  // namespace tarnwick
