/*
 * Wraps either driver kind in one Positioner value and routes each operation to the driver held in
 * the variant. Every device operation goes through offer_any, which visits the variant and, at
 * compile time, either calls the driver's member or yields a not-supported failure, so no kind is
 * checked at run time. Alongside are connecting by configured kind, polling an axis until it
 * reaches a target, folding over-the-top pointings back, a table of per-kind facts, and listing
 * serial ports through libserialport.
 */
#include "positioner/positioner.hpp"

#include <cmath>
#include <type_traits>

#include <fmt/format.h>
#include <libserialport.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/activity_log.hpp"
#include "positioner/brantle.hpp"
#include "positioner/g5500.hpp"

namespace tarnwick {

namespace net = boost::asio;

std::string_view display_name(RotatorKind kind) {
  return kind == RotatorKind::brantle ? "Brantle" : "G5500";
}

namespace {

// The operations a kind cannot do are the ones its driver lacks: each
// operation below is offered to the driver, and a driver without it is
// refused with the operation's name before anything reaches the wire.
template <class R, class Driver, class Invoke>
net::awaitable<R> offer(std::shared_ptr<Driver> driver, std::string_view op, Invoke invoke) {
  // Invoke is invocable only when its trailing decltype return type can be formed, that is when
  // Driver has the member it calls; otherwise only the failure branch is compiled for that Driver.
  if constexpr (std::is_invocable_v<Invoke&, Driver&>) {
    co_return co_await invoke(*driver);
  } else {
    co_return fail(
        fmt::format("{} is not supported by this rotator ({})", op, display_name(Driver::kind)));
  }
}

template <class R, class Variant, class Invoke>
net::awaitable<R> offer_any(Variant driver, std::string_view op, Invoke invoke) {
  // Each alternative yields net::awaitable<R>, as std::visit needs one result type; the driver
  // pointer and invoke are copied into offer's frame, so nothing captured here is used after it
  // suspends.
  co_return co_await std::visit([&](const auto& d) { return offer<R>(d, op, invoke); }, driver);
}

}  // namespace

Positioner::Positioner(std::shared_ptr<G5500> driver) : driver_(std::move(driver)) {}
Positioner::Positioner(std::shared_ptr<Brantle> driver) : driver_(std::move(driver)) {}

// Each operation copies the driver reference before its first wait, so the
// exchange goes on even if the caller's Positioner is dropped meanwhile.

RotatorKind Positioner::kind() const {
  // Each driver class carries its kind as a static constant, so the answer comes from the held
  // type alone.
  return std::visit([](const auto& d) { return std::decay_t<decltype(*d)>::kind; }, driver_);
}

std::shared_ptr<TrackBuffer> Positioner::track_buffer() const {
  return std::visit(
      [](const auto& d) -> std::shared_ptr<TrackBuffer> {
        // The driver itself is the buffer when its class derives from TrackBuffer; G5500 does not,
        // so a G5500 positioner gives null.
        if constexpr (std::is_base_of_v<TrackBuffer, std::decay_t<decltype(*d)>>) {
          return d;
        } else {
          return nullptr;
        }
      },
      driver_);
}

std::optional<std::string> Positioner::serial_port() const {
  return std::visit(
      [](const auto& d) -> std::optional<std::string> {
        // Only a driver with a port() member, such as G5500, reports a port.
        if constexpr (requires { d->port(); }) {
          return d->port();
        } else {
          return std::nullopt;
        }
      },
      driver_);
}

net::awaitable<void> Positioner::release() const {
  // Copied so the driver stays alive across the wait; a kind without release finishes at once.
  auto driver = driver_;
  co_await std::visit(
      [](const auto& d) -> net::awaitable<void> {
        if constexpr (requires { d->release(); }) {
          return d->release();
        } else {
          return []() -> net::awaitable<void> { co_return; }();
        }
      },
      driver);
}

net::awaitable<Status> Positioner::disconnect() const {
  // A kind without a link of its own (a serial port closes with its last
  // holder) has nothing to do.
  co_return co_await std::visit(
      [](const auto& d) -> net::awaitable<Status> {
        if constexpr (requires { d->disconnect(); }) {
          return d->disconnect();
        } else {
          return []() -> net::awaitable<Status> { co_return Status{}; }();
        }
      },
      driver_);
}

net::awaitable<bool> Positioner::is_connected() const {
  co_return co_await std::visit(
      [](const auto& d) -> net::awaitable<bool> {
        if constexpr (requires { d->is_connected(); }) {
          return d->is_connected();
        } else {
          // A kind without is_connected, such as G5500, is always reported as connected.
          return []() -> net::awaitable<bool> { co_return true; }();
        }
      },
      driver_);
}

net::awaitable<Result<std::string>> Positioner::firmware_version() const {
  // The trailing return type turns a missing firmware_version into a lambda that cannot be called
  // rather than a compile error, and offer then fails with the text given here; the operations
  // below follow the same pattern.
  auto work = offer_any<Result<std::string>>(
      driver_, "firmware version query",
      [](auto& d) -> decltype(d.firmware_version()) { return d.firmware_version(); });
  co_return co_await std::move(work);
}

net::awaitable<Result<AxisStatus>> Positioner::axis_status(Axis axis) const {
  auto work = offer_any<Result<AxisStatus>>(
      driver_, "axis status",
      [axis](auto& d) -> decltype(d.axis_status(axis)) { return d.axis_status(axis); });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::enable_axis(Axis axis) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "enable",
      [axis](auto& d) -> decltype(d.enable_axis(axis)) { return d.enable_axis(axis); });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::disable_axis(Axis axis) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "disable",
      [axis](auto& d) -> decltype(d.disable_axis(axis)) { return d.disable_axis(axis); });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::stop_axis(Axis axis) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "stop",
      [axis](auto& d) -> decltype(d.stop_axis(axis)) { return d.stop_axis(axis); });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::jog(Axis axis, double deg_per_s) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "jog", [axis, deg_per_s](auto& d) -> decltype(d.jog(axis, deg_per_s)) {
        return d.jog(axis, deg_per_s);
      });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::set_jog_velocity(Axis axis,
                                                                 double deg_per_s) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "set_jog_velocity",
      [axis, deg_per_s](auto& d) -> decltype(d.set_jog_velocity(axis, deg_per_s)) {
        return d.set_jog_velocity(axis, deg_per_s);
      });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::home_axis(Axis axis, double deg) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "home",
      [axis, deg](auto& d) -> decltype(d.home_axis(axis, deg)) { return d.home_axis(axis, deg); });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::goto_axis(Axis axis, double deg) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "goto",
      [axis, deg](auto& d) -> decltype(d.goto_axis(axis, deg)) { return d.goto_axis(axis, deg); });
  co_return co_await std::move(work);
}

net::awaitable<Result<std::string>> Positioner::goto_azel(double az_deg, double el_deg) const {
  auto work = offer_any<Result<std::string>>(
      driver_, "goto", [az_deg, el_deg](auto& d) -> decltype(d.goto_azel(az_deg, el_deg)) {
        return d.goto_azel(az_deg, el_deg);
      });
  co_return co_await std::move(work);
}

net::awaitable<Result<Positioner>> connect_positioner(const RotatorConfig& config,
                                                      std::chrono::milliseconds scan_timeout,
                                                      const CentralSource& central) {
  // Copied before the first wait, because the referenced config and source need not outlive the
  // caller's suspension.
  const RotatorConfig cfg = config;
  const CentralSource source = central;
  const auto executor = co_await net::this_coro::executor;
  switch (cfg.kind) {
    case RotatorKind::brantle: {
      Result<std::shared_ptr<ble::Central>> opened = std::shared_ptr<ble::Central>();
      // With no source set, the still-successful null central is what Brantle::connect receives.
      if (source) {
        auto open = source();
        opened = co_await std::move(open);
      }
      if (!opened) {
        log_rotator("connect failed: " + opened.error());
        co_return fail(opened.error());
      }
      auto work = Brantle::connect(executor, std::move(*opened), scan_timeout);
      auto driver = co_await std::move(work);
      if (!driver) {
        co_return fail(driver.error());
      }
      co_return Positioner(std::move(*driver));
    }
    // G5500 and any unlisted kind fall through to the serial open below.
    case RotatorKind::g5500:
      break;
  }
  auto driver = co_await G5500::open(executor, cfg.port, cfg.baud_rate);
  if (!driver) {
    co_return fail(driver.error());
  }
  co_return Positioner(std::move(*driver));
}

net::awaitable<Result<AxisStatus>> wait_until_reached(const Positioner& positioner, Axis axis,
                                                      double target_deg,
                                                      std::chrono::steady_clock::duration limit) {
  // Copied so the polling keeps its own driver reference even if the caller's Positioner goes
  // away.
  const Positioner p = positioner;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    auto status = co_await p.axis_status(axis);
    if (!status) {
      co_return fail(status.error());
    }
    // Checked before the deadline, so a reading taken after the limit still succeeds if it is
    // close enough, and at least one read happens even with a zero limit.
    if (std::abs(status->degrees - target_deg) <= reach_tolerance_deg) {
      co_return *status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return fail(
          fmt::format("timed out waiting for {} to reach {:.1f} deg (currently at {:.1f} deg)",
                      display_name(axis), target_deg, status->degrees));
    }
    // The deadline is checked only after a read, so the last 500 ms wait can carry the loop past
    // it before the final reading.
    timer.expires_after(std::chrono::milliseconds(500));
    co_await timer.async_wait(net::use_awaitable);
  }
}

std::pair<double, double> unwrap_flip(double az_deg, double el_deg) {
  const auto reduce = [](double deg) {
    double r = std::fmod(deg, 360.0);
    return r < 0 ? r + 360.0 : r;
  };
  // Elevation up to and including 90 passes unchanged with azimuth reduced into [0, 360); above 90
  // the pointing is mirrored, so (10, 100) becomes (190, 80) and (-30, 120) becomes (150, 60).
  if (el_deg <= 90.0) {
    return {reduce(az_deg), el_deg};
  }
  return {reduce(az_deg + 180.0), 180.0 - el_deg};
}

namespace {

// What differs by kind, in one table.
struct KindFacts {
  RotatorKind kind;
  RotatorCapabilities capabilities;
  bool one_combined_goto;
  bool on_serial_port;
};
// Capabilities in field order: has_enable, has_home, has_jog, buffered_tracking.
constexpr KindFacts kind_facts[] = {
    {RotatorKind::brantle, {true, true, true, true}, false, false},
    {RotatorKind::g5500, {false, false, false, false}, true, true},
};

const KindFacts& facts(RotatorKind kind) {
  for (const auto& f : kind_facts) {
    if (f.kind == kind) {
      return f;
    }
  }
  // A kind missing from the table gets the first row, the Brantle's facts.
  return kind_facts[0];
}

}  // namespace

bool pair_in_one_goto(RotatorKind kind) {
  return facts(kind).one_combined_goto;
}

RotatorCapabilities rotator_capabilities(const RotatorConfig& config) {
  return facts(config.kind).capabilities;
}

std::optional<std::string> serial_port_of(const RotatorConfig& config) {
  if (facts(config.kind).on_serial_port) {
    return config.port;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> list_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    // The library's message is copied before it is freed; the fallback text is used only when it
    // gives none.
    char* text = sp_last_error_message();
    std::string message = text != nullptr ? text : "could not list serial ports";
    sp_free_error_message(text);
    return fail(std::move(message));
  }
  std::vector<std::string> names;
  // The list ends with a null entry; each name is copied into a std::string before the list is
  // freed.
  for (sp_port** p = ports; *p != nullptr; ++p) {
    names.emplace_back(sp_get_port_name(*p));
  }
  sp_free_port_list(ports);
  return names;
}

}  // namespace tarnwick
