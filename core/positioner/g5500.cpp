/*
 * Drives a GS-232B rotor controller over a serial link. open builds the connection with a line
 * framer, then proves a controller answers with one position read before handing back the driver.
 * Every exchange goes through query or send, which hold exchange_lock_ from the write to the end
 * of the exchange, so one request's reply line cannot be claimed by another. Single-axis gotos are
 * built on a position read plus a combined goto, since only a combined target is sent.
 */
#include "positioner/g5500.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/activity_log.hpp"
#include "serial/serial_port.hpp"

namespace tarnwick {

namespace net = boost::asio;

G5500::G5500(std::shared_ptr<serial::SerialConnection> link, const net::any_io_executor& executor)
    : link_(std::move(link)), exchange_lock_(executor) {}

net::awaitable<Result<std::shared_ptr<G5500>>> G5500::open(const net::any_io_executor& executor,
                                                           const std::string& port,
                                                           std::uint32_t baud) {
  // The splitter lives in the mutable lambda, so a line cut across two serial reads is completed
  // on the next call; each finished line is passed to emit one at a time.
  auto framer = [splitter = gs232b::LineSplitter()](
                    std::string_view bytes, const std::function<void(std::string)>& emit) mutable {
    std::vector<std::string> lines;
    splitter.feed(bytes, lines);
    for (auto& line : lines) {
      emit(std::move(line));
    }
  };
  auto link = serial::SerialConnection::open(executor, port, baud, std::move(framer));
  if (!link) {
    co_return fail(fmt::format("failed to open serial port {}: {}", port, link.error()));
  }
  auto driver = std::make_shared<G5500>(std::move(*link), executor);
  // A controller that gives no parseable position reply here makes open fail, and the driver just
  // built is dropped.
  if (auto probe = co_await driver->read_position(); !probe) {
    co_return fail(
        fmt::format("opened {} but got no response from a rotor controller: {} (check the "
                    "controller is powered on "
                    "and the port/baud in Station Setup are right)",
                    port, probe.error()));
  }
  log_rotator(fmt::format("connected on {} @ {} baud (GS-232B)", port, baud));
  co_return driver;
}

net::awaitable<Result<std::string>> G5500::query(std::string_view command) {
  // Copied into an owned string before the first wait, because the caller's view need not stay
  // valid while this coroutine is suspended.
  const std::string cmd(command);
  // Held until the reply arrives or the wait ends, so no other exchange can write between this
  // write and its reply.
  auto guard = co_await exchange_lock_.lock();
  if (auto written = co_await link_->write(gs232b::frame(cmd)); !written) {
    log_rotator(fmt::format("{} -> ERROR: {}", cmd, written.error()));
    co_return fail(written.error());
  }
  // Waits at most reply_timeout (2 s) for the next framed line.
  auto reply = co_await link_->receive(reply_timeout);
  switch (reply.outcome) {
    case serial::MessageQueue::Outcome::message:
      log_rotator(fmt::format("{} -> {}", cmd, reply.message));
      co_return std::move(reply.message);
    case serial::MessageQueue::Outcome::timed_out:
      co_return fail(fmt::format("timed out waiting for a response to '{}'", cmd));
    case serial::MessageQueue::Outcome::closed:
      break;
  }
  co_return fail("serial connection closed");
}

net::awaitable<Result<std::string>> G5500::send(std::string_view command) {
  const std::string cmd(command);
  auto guard = co_await exchange_lock_.lock();
  if (auto written = co_await link_->write(gs232b::frame(cmd)); !written) {
    log_rotator(fmt::format("{} -> ERROR: {}", cmd, written.error()));
    co_return fail(written.error());
  }
  log_rotator(fmt::format("{} -> (set, no reply expected)", cmd));
  co_return cmd;
}

net::awaitable<Result<gs232b::AzEl>> G5500::read_position() {
  auto reply = co_await query(gs232b::position_query);
  if (!reply) {
    co_return fail(reply.error());
  }
  co_return gs232b::parse_position_reply(*reply);
}

net::awaitable<Result<AxisStatus>> G5500::axis_status(Axis axis) {
  auto position = co_await read_position();
  if (!position) {
    co_return fail(position.error());
  }
  // The controller reports only angles, so the count is always 0 and the axis is always reported
  // as homed.
  co_return AxisStatus{axis == Axis::az ? position->az_deg : position->el_deg, 0, true};
}

net::awaitable<Result<std::string>> G5500::stop_axis(Axis axis) {
  co_return co_await send(axis == Axis::az ? gs232b::stop_azimuth : gs232b::stop_elevation);
}

net::awaitable<Result<std::string>> G5500::goto_axis(Axis axis, double deg) {
  // The other axis's current reading becomes its target, so only the requested axis changes: at az
  // 120 el 30, goto_axis(el, 45) sends W120 045.
  auto position = co_await read_position();
  if (!position) {
    co_return fail(position.error());
  }
  if (axis == Axis::az) {
    position->az_deg = deg;
  } else {
    position->el_deg = deg;
  }
  co_return co_await goto_azel(position->az_deg, position->el_deg);
}

net::awaitable<Result<std::string>> G5500::goto_azel(double az_deg, double el_deg) {
  auto command = gs232b::goto_command(az_deg, el_deg);
  if (!command) {
    co_return fail(command.error());
  }
  co_return co_await send(*command);
}

const std::string& G5500::port() const {
  return link_->path();
}

net::awaitable<void> G5500::release() {
  // Copied so the connection outlives this call even if the driver is destroyed while release is
  // waiting.
  auto link = link_;
  co_await link->release();
}

}  // namespace tarnwick
