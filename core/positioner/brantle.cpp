/*
 * Drives the Brantle positioner over BLE. scan_and_connect finds the device, connects, locates the
 * UART characteristics and subscribes to TX, and disconnects again if any setup step fails. The
 * constructor starts read_notifications, which runs each notification through a LineAssembler and
 * pushes complete lines onto the shared reply queue. Every command goes through exchange, which
 * holds exchange_lock_ so that only one command waits on the queue at a time. It writes the framed
 * command and takes reply lines until one is accepted or reply_timeout runs out, and the axis and
 * track methods only build command text with the codec and parse the reply.
 */
#include "positioner/brantle.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/activity_log.hpp"
#include "common/text.hpp"

namespace tarnwick {

namespace net = boost::asio;

namespace {

// Acceptor used by request; exchange compares the function pointer with this one to tell a plain
// request from a filtered request_matching.
bool any_line(std::string_view) {
  return true;
}

// Turns notification payloads into reply lines until the stream ends or
// nobody holds the reply queue any more; then the queue is closed, so a
// waiting request learns the connection is gone.
net::awaitable<void> read_notifications(ble::NotificationStream stream,
                                        std::weak_ptr<serial::MessageQueue> replies) {
  // The assembler keeps a partial line between payloads, so one reply split over several
  // notifications still comes out as one line.
  brantle::LineAssembler assembler;
  std::vector<std::string> lines;
  for (;;) {
    // The long wait only bounds how long the loop sleeps without traffic; on each timeout it
    // checks whether anyone still holds the queue and ends if not.
    auto received = co_await stream->receive(std::chrono::hours(24));
    if (received.outcome == serial::MessageQueue::Outcome::timed_out) {
      if (replies.expired()) {
        co_return;
      }
      continue;
    }
    // The stream closes, for example when the destructor closes notifications_; leaving the loop
    // lets the queue be closed below.
    if (received.outcome == serial::MessageQueue::Outcome::closed) {
      break;
    }
    lines.clear();
    assembler.feed(received.message, lines);
    // Locked only for the pushes, so the reader never keeps the queue alive on its own.
    auto queue = replies.lock();
    if (!queue) {
      co_return;
    }
    for (auto& line : lines) {
      queue->push(std::move(line));
    }
  }
  // Closing wakes any exchange waiting in receive with the closed outcome, which it reports as
  // "connection closed".
  if (auto queue = replies.lock()) {
    queue->close();
  }
}

net::awaitable<Result<std::shared_ptr<Brantle>>> scan_and_connect(
    net::any_io_executor executor, std::shared_ptr<ble::Central> central,
    std::chrono::milliseconds scan_timeout) {
  // A null central is reported the same way as a machine without adapters.
  if (!central) {
    co_return fail("no Bluetooth adapter found");
  }
  auto adapters = co_await central->adapters();
  if (!adapters) {
    co_return fail(adapters.error());
  }
  if (adapters->empty()) {
    co_return fail("no Bluetooth adapter found");
  }
  // Only the first adapter the central lists is scanned.
  const std::string adapter = adapters->front();
  if (auto started = co_await central->start_scan(adapter); !started) {
    co_return fail(started.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + scan_timeout;
  net::steady_timer timer(executor);
  std::optional<ble::PeripheralInfo> found;
  // Polls the discovered list every scan_poll until a peripheral whose name or alias equals the
  // device name appears. The deadline is checked only after a poll, so the search can run past
  // scan_timeout by up to one wait and one list request.
  for (;;) {
    auto seen = co_await central->peripherals(adapter);
    if (!seen) {
      co_await central->stop_scan(adapter);
      co_return fail(seen.error());
    }
    for (const auto& p : *seen) {
      if (p.name == brantle::device_name || p.alias == brantle::device_name) {
        found = p;
        break;
      }
    }
    if (found) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Discovery is left running by nothing: a failed search stops it too.
      co_await central->stop_scan(adapter);
      // With a scan_timeout of 10000 ms the message says "within 10s".
      co_return fail(
          fmt::format("no BLE device advertising as '{}' found within {:.0f}s -- is it powered on?",
                      brantle::device_name, std::chrono::duration<double>(scan_timeout).count()));
    }
    timer.expires_after(Brantle::scan_poll);
    co_await timer.async_wait(net::use_awaitable);
  }
  co_await central->stop_scan(adapter);

  auto peripheral = co_await central->connect(*found, Brantle::connect_timeout);
  if (!peripheral) {
    co_return fail("connect failed: " + peripheral.error());
  }
  // The steps after the link is up are gathered in one coroutine so that a single check below can
  // disconnect on any of their failures; it is awaited at once, so its reference captures stay
  // valid.
  auto set_up = [&]() -> net::awaitable<Result<std::shared_ptr<Brantle>>> {
    auto characteristics = co_await (*peripheral)->discover();
    if (!characteristics) {
      co_return fail("service discovery failed: " + characteristics.error());
    }
    const auto find = [&](std::string_view uuid) -> std::optional<ble::CharacteristicInfo> {
      for (const auto& c : *characteristics) {
        // Characteristic UUIDs are matched without regard to case.
        if (iequals(c.uuid, uuid)) {
          return c;
        }
      }
      return std::nullopt;
    };
    // Commands are written to RX and replies arrive on TX, so both must be found before
    // subscribing.
    const auto rx = find(brantle::nus_rx_uuid);
    if (!rx) {
      co_return fail("NUS RX characteristic not found -- wrong firmware?");
    }
    const auto tx = find(brantle::nus_tx_uuid);
    if (!tx) {
      co_return fail("NUS TX characteristic not found -- wrong firmware?");
    }
    auto stream = co_await (*peripheral)->subscribe(*tx);
    if (!stream) {
      co_return fail(stream.error());
    }
    co_return std::make_shared<Brantle>(executor, central, *peripheral, *rx, std::move(*stream));
  };
  auto driver = co_await set_up();
  if (!driver) {
    // Connected but unusable: the link is not left open behind the error.
    co_await (*peripheral)->disconnect();
  }
  co_return driver;
}

}  // namespace

net::awaitable<Result<std::shared_ptr<Brantle>>> Brantle::connect(
    net::any_io_executor executor, std::shared_ptr<ble::Central> central,
    std::chrono::milliseconds scan_timeout) {
  auto work = scan_and_connect(std::move(executor), std::move(central), scan_timeout);
  auto driver = co_await std::move(work);
  if (!driver) {
    // Both outcomes are written to the rotator log, and the result is returned unchanged.
    log_rotator("connect failed: " + driver.error());
    co_return driver;
  }
  log_rotator("connected");
  co_return driver;
}

Brantle::Brantle(net::any_io_executor executor, std::shared_ptr<ble::Central> central,
                 std::shared_ptr<ble::Peripheral> peripheral, ble::CharacteristicInfo rx,
                 ble::NotificationStream notifications)
    : central_(std::move(central)),
      peripheral_(std::move(peripheral)),
      rx_(std::move(rx)),
      notifications_(std::move(notifications)),
      replies_(std::make_shared<serial::MessageQueue>(executor)),
      exchange_lock_(executor) {
  // The reader gets its own handles to the stream and the queue. Inside it the queue is held only
  // as a weak_ptr, so the reader ends once this object and every other holder have let go of
  // replies_.
  net::co_spawn(executor, read_notifications(notifications_, replies_), net::detached);
}

Brantle::~Brantle() {
  // Ends the reader task now rather than at the next notification.
  notifications_->close();
}

net::awaitable<Result<std::string>> Brantle::exchange(std::string_view command,
                                                      bool (*accepts)(std::string_view)) {
  // The view is copied because the caller's text need not outlive the suspensions below.
  const std::string cmd(command);
  const bool matching = accepts != &any_line;
  // Held until the coroutine returns, so a second command cannot be written until the first has
  // its reply, error or timeout, and no reply is taken by the wrong caller.
  auto guard = co_await exchange_lock_.lock();
  // Named, not a temporary of the co_await: g++ 12 may destroy those twice.
  auto write = peripheral_->write_without_response(rx_, brantle::frame(cmd));
  if (auto written = co_await std::move(write); !written) {
    log_rotator(fmt::format("{} -> ERROR: {}", cmd, written.error()));
    co_return fail(written.error());
  }
  // One deadline covers the whole wait: if a stale line arrives after 1 s, the next receive waits
  // only the remaining 2 s of the 3 s reply_timeout.
  const auto deadline = std::chrono::steady_clock::now() + reply_timeout;
  const std::string timed_out = fmt::format("timed out waiting for a response to '{}'", cmd);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (matching) {
        log_rotator(fmt::format("{} -> ERROR: {}", cmd, timed_out));
      }
      co_return fail(timed_out);
    }
    // Each receive waits no longer than the time left; its own timeout just loops back to the
    // deadline check above.
    auto reply = co_await replies_->receive(deadline - now);
    switch (reply.outcome) {
      case serial::MessageQueue::Outcome::message:
        // request accepts the very next line. request_matching drops lines its predicate rejects,
        // such as a late reply to an earlier command that timed out.
        if (accepts(reply.message)) {
          log_rotator(fmt::format("{} -> {}", cmd, reply.message));
          co_return std::move(reply.message);
        }
        log_rotator(fmt::format("{} -> discarding stale/unexpected reply: {}", cmd, reply.message));
        break;
      case serial::MessageQueue::Outcome::timed_out:
        break;
      case serial::MessageQueue::Outcome::closed:
        co_return fail("connection closed");
    }
  }
}

net::awaitable<Result<std::string>> Brantle::request(std::string_view command) {
  co_return co_await exchange(command, &any_line);
}

net::awaitable<Result<std::string>> Brantle::request_matching(std::string_view command,
                                                              bool (*accepts)(std::string_view)) {
  co_return co_await exchange(command, accepts);
}

// The outcome is logged as "ok" or as the error text and returned unchanged.
net::awaitable<Status> Brantle::disconnect() {
  auto done = co_await peripheral_->disconnect();
  log_rotator(fmt::format("disconnect: {}", done ? std::string("ok") : done.error()));
  co_return done;
}

net::awaitable<bool> Brantle::is_connected() {
  co_return co_await peripheral_->is_connected();
}

// The version is the text after the first colon of the reply, with trailing semicolons removed.
net::awaitable<Result<std::string>> Brantle::firmware_version() {
  auto reply = co_await request(brantle::version_query);
  if (!reply) {
    co_return fail(reply.error());
  }
  co_return brantle::parse_version(*reply);
}

// Sends three queries in order: position, encoder count, then homed flag, each awaited in turn.
// The first failed request or unparsable reply ends the call with that error, and no later query
// is sent.
net::awaitable<Result<AxisStatus>> Brantle::axis_status(Axis axis) {
  const std::string position_command = brantle::position_query(axis);
  auto position = co_await request(position_command);
  if (!position) {
    co_return fail(position.error());
  }
  auto degrees = brantle::parse_degrees(*position);
  if (!degrees) {
    co_return fail(degrees.error());
  }
  const std::string encoder_command = brantle::encoder_query(axis);
  auto count = co_await request(encoder_command);
  if (!count) {
    co_return fail(count.error());
  }
  auto encoder = brantle::parse_encoder_count(*count);
  if (!encoder) {
    co_return fail(encoder.error());
  }
  const std::string homed_command = brantle::homed_query(axis);
  auto homed = co_await request(homed_command);
  if (!homed) {
    co_return fail(homed.error());
  }
  auto is_homed = brantle::parse_homed(*homed);
  if (!is_homed) {
    co_return fail(is_homed.error());
  }
  co_return AxisStatus{*degrees, *encoder, *is_homed};
}

net::awaitable<Result<std::string>> Brantle::enable_axis(Axis axis) {
  const std::string command = brantle::enable_command(axis);
  co_return co_await request(command);
}
net::awaitable<Result<std::string>> Brantle::disable_axis(Axis axis) {
  const std::string command = brantle::disable_command(axis);
  co_return co_await request(command);
}
net::awaitable<Result<std::string>> Brantle::stop_axis(Axis axis) {
  const std::string command = brantle::stop_command(axis);
  co_return co_await request(command);
}
net::awaitable<Result<std::string>> Brantle::jog(Axis axis, double deg_per_s) {
  const std::string command = brantle::jog_command(axis, deg_per_s);
  co_return co_await request(command);
}
net::awaitable<Result<std::string>> Brantle::set_jog_velocity(Axis axis, double deg_per_s) {
  const std::string command = brantle::jog_velocity_command(axis, deg_per_s);
  co_return co_await request(command);
}
net::awaitable<Result<std::string>> Brantle::home_axis(Axis axis, double deg) {
  const std::string command = brantle::home_command(axis, deg);
  co_return co_await request(command);
}
net::awaitable<Result<std::string>> Brantle::goto_axis(Axis axis, double deg) {
  const std::string command = brantle::goto_command(axis, deg);
  co_return co_await request(command);
}

// Az is commanded first. If it fails, El is not sent and the Az error is returned; otherwise the
// result is El's reply.
net::awaitable<Result<std::string>> Brantle::goto_azel(double az_deg, double el_deg) {
  auto az = co_await goto_axis(Axis::az, az_deg);
  if (!az) {
    co_return az;
  }
  co_return co_await goto_axis(Axis::el, el_deg);
}

net::awaitable<Result<std::string>> Brantle::ts_new() {
  co_return co_await request(brantle::track_new);
}
// Filtered because the reply to a point must start with ACK, NAK or ERR; other lines on the link
// are discarded rather than taken as the answer.
net::awaitable<Result<std::string>> Brantle::ts_point(std::int32_t az_tenths,
                                                      std::int32_t el_tenths, std::int32_t t_ms) {
  const std::string command = brantle::track_point_command(az_tenths, el_tenths, t_ms);
  co_return co_await request_matching(command, &brantle::is_point_reply);
}
net::awaitable<Result<std::string>> Brantle::ts_prep() {
  co_return co_await request(brantle::track_prepare);
}
net::awaitable<Result<std::string>> Brantle::ts_go() {
  co_return co_await request(brantle::track_go);
}
net::awaitable<Result<brantle::TrackStatus>> Brantle::ts_status() {
  // Only a line starting with "TSSTAT:" is taken as the answer; it is then split into its four
  // fields.
  auto reply = co_await request_matching(brantle::track_status, &brantle::is_status_reply);
  if (!reply) {
    co_return fail(reply.error());
  }
  co_return brantle::parse_track_status(*reply);
}
net::awaitable<Result<std::string>> Brantle::ts_stop() {
  co_return co_await request(brantle::track_stop);
}
net::awaitable<Result<std::string>> Brantle::ts_clear() {
  co_return co_await request(brantle::track_clear);
}

}  // namespace tarnwick
