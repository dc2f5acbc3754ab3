/*
 * Wraps either driver in one variant and forwards every operation to whichever alternative is
 * held, via std::visit. Each forwarding coroutine first copies the shared_ptr, so the driver
 * outlives its own await even if the Radio is reassigned or destroyed meanwhile. connect_radio
 * builds a Radio from the configured kind, and the port listing puts the IC-9700 device link ahead
 * of the enumerated ports.
 */
#include "radio/radio.hpp"

#include <algorithm>
#include <filesystem>

#include <boost/asio/this_coro.hpp>

#include "positioner/positioner.hpp"
#include "radio/ic9700.hpp"
#include "radio/ts2000.hpp"

namespace tarnwick {

namespace net = boost::asio;

namespace {

// Maps each variant alternative to its kind; any type but the Ts2000 pointer falls to the primary
// template's ic9700.
template <class T>
constexpr RadioKind kind_of = RadioKind::ic9700;
template <>
constexpr RadioKind kind_of<std::shared_ptr<Ts2000>> = RadioKind::ts2000;

}  // namespace

Radio::Radio(std::shared_ptr<Ic9700> driver) : driver_(std::move(driver)) {}
Radio::Radio(std::shared_ptr<Ts2000> driver) : driver_(std::move(driver)) {}

RadioKind Radio::kind() const {
  return std::visit([](const auto& d) { return kind_of<std::decay_t<decltype(d)>>; }, driver_);
}

std::string Radio::serial_port() const {
  return std::visit([](const auto& d) { return d->port(); }, driver_);
}

net::awaitable<void> Radio::release() const {
  auto driver = driver_;
  co_await std::visit([](const auto& d) { return d->release(); }, driver);
}

// Each operation keeps its own copy of the driver for as long as it runs.
#define TARNWICK_RADIO_CALL(call) \
  auto driver = driver_;          \
  co_return co_await std::visit([&](const auto& d) { return d->call; }, driver)

// The Status of set_satellite_mode is discarded, so disconnect itself cannot fail.
net::awaitable<void> Radio::disconnect() const {
  auto driver = driver_;
  co_await std::visit([](const auto& d) { return d->set_satellite_mode(false); }, driver);
}

net::awaitable<Result<std::uint64_t>> Radio::get_frequency() const {
  TARNWICK_RADIO_CALL(get_frequency());
}
net::awaitable<Status> Radio::set_frequency(std::uint64_t hz) const {
  TARNWICK_RADIO_CALL(set_frequency(hz));
}
net::awaitable<Result<Mode>> Radio::get_mode() const {
  TARNWICK_RADIO_CALL(get_mode());
}
net::awaitable<Status> Radio::set_mode(Mode mode) const {
  TARNWICK_RADIO_CALL(set_mode(mode));
}
net::awaitable<Result<std::uint64_t>> Radio::get_sub_frequency() const {
  TARNWICK_RADIO_CALL(get_sub_frequency());
}
net::awaitable<Status> Radio::set_sub_frequency(std::uint64_t hz) const {
  TARNWICK_RADIO_CALL(set_sub_frequency(hz));
}
net::awaitable<Result<Mode>> Radio::get_sub_mode() const {
  TARNWICK_RADIO_CALL(get_sub_mode());
}
net::awaitable<Status> Radio::set_sub_mode(Mode mode) const {
  TARNWICK_RADIO_CALL(set_sub_mode(mode));
}
net::awaitable<Result<bool>> Radio::get_ptt() const {
  TARNWICK_RADIO_CALL(get_ptt());
}
net::awaitable<Status> Radio::set_ctcss_tone(std::optional<double> hz) const {
  TARNWICK_RADIO_CALL(set_ctcss_tone(hz));
}
net::awaitable<Status> Radio::set_sub_ctcss_tone(std::optional<double> hz) const {
  TARNWICK_RADIO_CALL(set_sub_ctcss_tone(hz));
}

#undef TARNWICK_RADIO_CALL

net::awaitable<Status> Radio::apply_operating_mode(const OperatingModeSettings& settings) const {
  auto driver = driver_;
  // The settings are copied into this coroutine's frame because the callee keeps a reference to
  // them across suspensions, and the caller's object need not live that long.
  const OperatingModeSettings s = settings;
  co_return co_await std::visit(
      [&](const auto& d) { return tarnwick::apply_operating_mode(*d, s); }, driver);
}

net::awaitable<Status> Radio::update_doppler(std::optional<std::uint64_t> rx_hz,
                                             std::optional<std::uint64_t> tx_hz) const {
  auto driver = driver_;
  co_return co_await std::visit(
      [&](const auto& d) { return tarnwick::update_doppler(*d, rx_hz, tx_hz); }, driver);
}

net::awaitable<Result<Radio>> connect_radio(const RadioConfig& config) {
  const auto executor = co_await net::this_coro::executor;
  // Any kind other than ts2000 opens an IC-9700.
  if (config.kind == RadioKind::ts2000) {
    auto driver = co_await Ts2000::open(executor, config);
    if (!driver) {
      co_return fail(driver.error());
    }
    co_return Radio(std::move(*driver));
  }
  auto driver = co_await Ic9700::open(executor, config);
  if (!driver) {
    co_return fail(driver.error());
  }
  co_return Radio(std::move(*driver));
}

std::vector<std::string> with_device_link(std::vector<std::string> ports, const std::string& link) {
  std::error_code ec;
  // The link is added at the front only when it is not already listed and its path exists;
  // symlink_status does not follow the link, and a lookup error left in ec counts as absent. For
  // example, {"/dev/ttyUSB0"} becomes {"/dev/ic9700-civ", "/dev/ttyUSB0"}.
  if (std::find(ports.begin(), ports.end(), link) == ports.end() &&
      std::filesystem::exists(std::filesystem::symlink_status(link, ec))) {
    ports.insert(ports.begin(), link);
  }
  return ports;
}

Result<std::vector<std::string>> list_radio_ports() {
  // An enumeration failure is passed on without checking the link.
  auto ports = list_serial_ports();
  if (!ports) {
    return fail(ports.error());
  }
  return with_device_link(std::move(*ports), ic9700_device_link);
}

}  // namespace tarnwick
