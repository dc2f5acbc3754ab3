#include "positioner/positioner.hpp"

#include <cmath>

#include <fmt/format.h>
#include <libserialport.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "positioner/g5500.hpp"

namespace tarnwick {

namespace net = boost::asio;

std::string_view display_name(RotatorKind kind) {
  return kind == RotatorKind::brantle ? "Brantle" : "G5500";
}

namespace {

Result<std::string> unsupported(std::string_view op, RotatorKind kind) {
  return fail(fmt::format("{} is not supported by this rotator ({})", op, display_name(kind)));
}

}  // namespace

Positioner::Positioner(std::shared_ptr<G5500> driver) : driver_(std::move(driver)) {}

// Each operation copies the driver reference before its first wait, so the
// exchange goes on even if the caller's Positioner is dropped meanwhile.

RotatorKind Positioner::kind() const {
  return RotatorKind::g5500;
}

std::optional<std::string> Positioner::serial_port() const {
  return std::visit(
      [](const auto& d) -> std::optional<std::string> {
        if constexpr (requires { d->port(); }) {
          return d->port();
        } else {
          return std::nullopt;
        }
      },
      driver_);
}

void Positioner::release() const {
  std::visit(
      [](const auto& d) {
        if constexpr (requires { d->release(); }) {
          d->release();
        }
      },
      driver_);
}

net::awaitable<Status> Positioner::disconnect() const {
  co_return Status{};
}

net::awaitable<bool> Positioner::is_connected() const {
  co_return true;
}

net::awaitable<Result<std::string>> Positioner::firmware_version() const {
  co_return unsupported("firmware version query", kind());
}

net::awaitable<Result<AxisStatus>> Positioner::axis_status(Axis axis) const {
  auto driver = std::get<std::shared_ptr<G5500>>(driver_);
  co_return co_await driver->axis_status(axis);
}

net::awaitable<Result<std::string>> Positioner::enable_axis(Axis) const {
  co_return unsupported("enable", kind());
}

net::awaitable<Result<std::string>> Positioner::disable_axis(Axis) const {
  co_return unsupported("disable", kind());
}

net::awaitable<Result<std::string>> Positioner::stop_axis(Axis axis) const {
  auto driver = std::get<std::shared_ptr<G5500>>(driver_);
  co_return co_await driver->stop_axis(axis);
}

net::awaitable<Result<std::string>> Positioner::jog(Axis, double) const {
  co_return unsupported("jog", kind());
}

net::awaitable<Result<std::string>> Positioner::set_jog_velocity(Axis, double) const {
  co_return unsupported("set_jog_velocity", kind());
}

net::awaitable<Result<std::string>> Positioner::home_axis(Axis, double) const {
  co_return unsupported("home", kind());
}

net::awaitable<Result<std::string>> Positioner::goto_axis(Axis axis, double deg) const {
  auto driver = std::get<std::shared_ptr<G5500>>(driver_);
  co_return co_await driver->goto_axis(axis, deg);
}

net::awaitable<Result<std::string>> Positioner::goto_azel(double az_deg, double el_deg) const {
  auto driver = std::get<std::shared_ptr<G5500>>(driver_);
  co_return co_await driver->goto_azel(az_deg, el_deg);
}

net::awaitable<Result<Positioner>> connect_positioner(const RotatorConfig& config,
                                                      std::chrono::milliseconds) {
  const RotatorConfig cfg = config;
  if (cfg.kind == RotatorKind::brantle) {
    co_return fail("Brantle positioners are not supported by this build yet");
  }
  auto driver = co_await G5500::open(co_await net::this_coro::executor, cfg.port, cfg.baud_rate);
  if (!driver) {
    co_return fail(driver.error());
  }
  co_return Positioner(std::move(*driver));
}

net::awaitable<Result<AxisStatus>> wait_until_reached(const Positioner& positioner, Axis axis,
                                                      double target_deg,
                                                      std::chrono::steady_clock::duration limit) {
  const Positioner p = positioner;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    auto status = co_await p.axis_status(axis);
    if (!status) {
      co_return fail(status.error());
    }
    if (std::abs(status->degrees - target_deg) <= reach_tolerance_deg) {
      co_return *status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return fail(
          fmt::format("timed out waiting for {} to reach {:.1f} deg (currently at {:.1f} deg)",
                      display_name(axis), target_deg, status->degrees));
    }
    timer.expires_after(std::chrono::milliseconds(500));
    co_await timer.async_wait(net::use_awaitable);
  }
}

std::pair<double, double> unwrap_flip(double az_deg, double el_deg) {
  const auto reduce = [](double deg) {
    double r = std::fmod(deg, 360.0);
    return r < 0 ? r + 360.0 : r;
  };
  if (el_deg <= 90.0) {
    return {reduce(az_deg), el_deg};
  }
  return {reduce(az_deg + 180.0), 180.0 - el_deg};
}

namespace {

struct GotoFacts {
  RotatorKind kind;
  bool one_combined_goto;
};
constexpr GotoFacts goto_facts[] = {
    {RotatorKind::brantle, false},
    {RotatorKind::g5500, true},
};

struct LinkFacts {
  RotatorKind kind;
  bool on_serial_port;
};
constexpr LinkFacts link_facts[] = {
    {RotatorKind::brantle, false},
    {RotatorKind::g5500, true},
};

}  // namespace

bool pair_in_one_goto(RotatorKind kind) {
  for (const auto& f : goto_facts) {
    if (f.kind == kind) {
      return f.one_combined_goto;
    }
  }
  return false;
}

RotatorCapabilities rotator_capabilities(const RotatorConfig& config) {
  const bool brantle = config.kind == RotatorKind::brantle;
  return {brantle, brantle, brantle, brantle};
}

std::optional<std::string> serial_port_of(const RotatorConfig& config) {
  for (const auto& f : link_facts) {
    if (f.kind == config.kind && f.on_serial_port) {
      return config.port;
    }
  }
  return std::nullopt;
}

Result<std::vector<std::string>> list_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* text = sp_last_error_message();
    std::string message = text != nullptr ? text : "could not list serial ports";
    sp_free_error_message(text);
    return fail(std::move(message));
  }
  std::vector<std::string> names;
  for (sp_port** p = ports; *p != nullptr; ++p) {
    names.emplace_back(sp_get_port_name(*p));
  }
  sp_free_port_list(ports);
  return names;
}

}  // namespace tarnwick
