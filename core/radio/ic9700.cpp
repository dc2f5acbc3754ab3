/*
 * Drives an IC-9700 over a serial link using the CI-V codec. open installs a framer that turns the
 * byte stream into whole frames, checks that the radio answers an ID read and tries to enable
 * satellite mode. Every command passes through exchange_locked, which sends a frame, waits in
 * transact for the answer and logs the outcome. exchange and on_sub both take exchange_lock_
 * first, so their exchanges never interleave, and on_sub holds it across selecting Sub, the
 * command and reselecting Main. The layout has its own mutex, apart from radio traffic.
 */
#include "radio/ic9700.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/activity_log.hpp"
#include "serial/serial_port.hpp"

namespace tarnwick {

namespace net = boost::asio;
using civ::Bytes;

namespace {

Bytes to_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes frequency_data(std::uint64_t hz) {
  const auto bcd = civ::encode_frequency(hz);
  return Bytes(bcd.begin(), bcd.end());
}

// Keeps only success or the error text; any returned data is dropped.
Status done(const Result<Bytes>& r) {
  if (!r) {
    return fail(r.error());
  }
  return {};
}

}  // namespace

Ic9700::Ic9700(std::shared_ptr<serial::SerialConnection> link, const net::any_io_executor& executor,
               std::uint8_t address)
    : link_(std::move(link)), exchange_lock_(executor), address_(address) {}

net::awaitable<Result<std::shared_ptr<Ic9700>>> Ic9700::open(const net::any_io_executor& executor,
                                                             const RadioConfig& config) {
  // pending lives inside the mutable lambda, so a frame split across reads is completed on a later
  // call instead of being lost.
  auto framer = [pending = Bytes()](std::string_view bytes,
                                    const std::function<void(std::string)>& emit) mutable {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    for (auto& frame : civ::take_frames(pending)) {
      emit(std::string(frame.begin(), frame.end()));
    }
  };
  auto link =
      serial::SerialConnection::open(executor, config.port, config.baud_rate, std::move(framer));
  if (!link) {
    co_return fail(fmt::format("failed to open serial port {}: {}", config.port, link.error()));
  }
  auto radio = std::make_shared<Ic9700>(std::move(*link), executor, config.civ_address);
  auto id = co_await radio->exchange(civ::cmd::read_id, civ::sub::transceiver_id);
  // An ok acknowledgement and a data reply with no bytes both arrive as an empty payload, so
  // either one is refused as an ID.
  if (id && id->empty()) {
    id = fail("empty transceiver ID reply");
  }
  if (!id) {
    co_return fail(fmt::format(
        "opened {} but got no response from a radio at CI-V address 0x{:02X}: {} (check the "
        "radio is powered on, the port/baud/CI-V address in Station Setup are right, and CI-V "
        "USB Port is linked to [USB] in the radio's own SET menu)",
        config.port, config.civ_address, id.error()));
  }
  // A refusal here is only logged; the connection is still returned.
  if (auto sat = co_await radio->set_satellite_mode(true); !sat) {
    log_radio("could not enable satellite mode on connect: " + sat.error());
  }
  log_radio(fmt::format("connected on {} @ {} baud, CI-V address 0x{:02X}", config.port,
                        config.baud_rate, config.civ_address));
  co_return radio;
}

net::awaitable<Result<Bytes>> Ic9700::transact(std::uint8_t command,
                                               std::optional<std::uint8_t> sub, const Bytes& data) {
  const Bytes frame = civ::build_command(address_, command, sub, data);
  // A failed write ends the exchange before any wait begins.
  if (auto written = co_await link_->write(
          std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
      !written) {
    co_return fail(written.error());
  }
  for (;;) {
    // Every discarded frame starts a fresh wait, so a chatty radio never
    // shortens the time the real reply has.
    auto received = co_await link_->receive(reply_timeout);
    switch (received.outcome) {
      case serial::MessageQueue::Outcome::timed_out:
        co_return fail(civ::timeout_message);
      case serial::MessageQueue::Outcome::closed:
        co_return fail("serial connection closed");
      case serial::MessageQueue::Outcome::message:
        break;
    }
    // Echoes and foreign, unrelated or malformed frames fall to the default branch, and the loop
    // waits again.
    auto reply =
        civ::classify_reply(to_bytes(received.message), address_, command, sub.has_value());
    switch (reply.kind) {
      case civ::ReplyKind::ng:
        co_return fail(civ::rejected_message(command));
      case civ::ReplyKind::ok:
        co_return Bytes{};
      case civ::ReplyKind::data:
        co_return std::move(reply.data);
      default:
        continue;
    }
  }
}

net::awaitable<Result<Bytes>> Ic9700::exchange_locked(std::uint8_t command,
                                                      std::optional<std::uint8_t> sub,
                                                      const Bytes& data) {
  // Must be called with exchange_lock_ held; every outcome, failures included, is logged.
  auto result = co_await transact(command, sub, data);
  log_radio(civ::activity_line(command, sub, data, result));
  co_return result;
}

// data is taken by value so it lives in the coroutine frame across the lock wait, and the
// reference handed to exchange_locked stays valid.
net::awaitable<Result<Bytes>> Ic9700::exchange(std::uint8_t command,
                                               std::optional<std::uint8_t> sub, Bytes data) {
  auto guard = co_await exchange_lock_.lock();
  co_return co_await exchange_locked(command, sub, data);
}

net::awaitable<Result<Bytes>> Ic9700::on_sub(std::uint8_t command, std::optional<std::uint8_t> sub,
                                             Bytes data) {
  auto guard = co_await exchange_lock_.lock();
  // If Sub cannot be selected, the command is never sent.
  auto selected = co_await exchange_locked(civ::cmd::select_vfo, civ::sub::select_sub, {});
  if (!selected) {
    co_return fail(selected.error());
  }
  auto result = co_await exchange_locked(command, sub, data);
  // Main is reselected whether or not the command succeeded, and the command's own result is what
  // returns.
  co_await exchange_locked(civ::cmd::select_vfo, civ::sub::select_main, {});
  co_return result;
}

net::awaitable<Status> Ic9700::set_satellite_mode(bool on) {
  // Named, not braced inside co_await: g++ 12 miscompiles the temporary.
  Bytes data(1, on ? 1 : 0);
  co_return done(co_await exchange(civ::cmd::function, civ::sub::satellite_mode, data));
}

net::awaitable<Result<std::uint64_t>> Ic9700::get_frequency() {
  auto data = co_await exchange(civ::cmd::read_frequency, std::nullopt);
  if (!data) {
    co_return fail(data.error());
  }
  co_return civ::parse_frequency_reply(*data);
}

net::awaitable<Result<std::uint64_t>> Ic9700::get_sub_frequency() {
  auto data = co_await on_sub(civ::cmd::read_frequency, std::nullopt);
  if (!data) {
    co_return fail(data.error());
  }
  co_return civ::parse_frequency_reply(*data);
}

net::awaitable<Status> Ic9700::set_frequency(std::uint64_t hz) {
  const Bytes bcd = frequency_data(hz);
  auto first = co_await exchange(civ::cmd::set_frequency, std::nullopt, bcd);
  if (first) {
    co_return Status{};
  }
  const std::string error = first.error();
  // The radio keeps Main and Sub in different bands: when Sub sits in the
  // target's band, move it to the band neither uses and try once more.
  auto sub = co_await get_sub_frequency();
  // Example: target 435 MHz with Main on 145 MHz and Sub on 436 MHz; park_band(UHF, VHF) is the
  // 1.2 GHz band, so Sub moves to 1296 MHz and the set is tried once more.
  if (sub && civ::band_of(*sub) == civ::band_of(hz)) {
    auto main = co_await get_frequency();
    if (main) {
      const auto park = civ::park_band(civ::band_of(hz), civ::band_of(*main));
      auto parked = co_await on_sub(civ::cmd::set_frequency, std::nullopt,
                                    frequency_data(civ::band_info(park).park_hz));
      if (parked) {
        log_radio(civ::collision_line(civ::band_of(hz), park));
        // The retry's result is final; a second failure gets neither another park nor a hint.
        co_return done(co_await exchange(civ::cmd::set_frequency, std::nullopt, bcd));
      }
    }
  }
  // Reached when Sub was elsewhere, a read failed or parking failed; a fresh Main reading decides
  // whether the cross-band hint is appended.
  auto reading = co_await get_frequency();
  co_return fail(error + civ::cross_band_hint(reading, hz));
}

net::awaitable<Status> Ic9700::set_sub_frequency(std::uint64_t hz) {
  auto tuned = co_await on_sub(civ::cmd::set_frequency, std::nullopt, frequency_data(hz));
  if (tuned) {
    co_return Status{};
  }
  // The same hint as for Main, based on a fresh Sub reading.
  auto reading = co_await get_sub_frequency();
  co_return fail(tuned.error() + civ::cross_band_hint(reading, hz));
}

net::awaitable<Result<Mode>> Ic9700::get_mode() {
  auto data = co_await exchange(civ::cmd::read_mode, std::nullopt);
  if (!data) {
    co_return fail(data.error());
  }
  co_return civ::parse_mode_reply(*data);
}

net::awaitable<Result<Mode>> Ic9700::get_sub_mode() {
  auto data = co_await on_sub(civ::cmd::read_mode, std::nullopt);
  if (!data) {
    co_return fail(data.error());
  }
  co_return civ::parse_mode_reply(*data);
}

net::awaitable<Status> Ic9700::set_mode(Mode mode) {
  Bytes data(1, civ::mode_code(mode));
  co_return done(co_await exchange(civ::cmd::set_mode, std::nullopt, data));
}

net::awaitable<Status> Ic9700::set_sub_mode(Mode mode) {
  Bytes data(1, civ::mode_code(mode));
  co_return done(co_await on_sub(civ::cmd::set_mode, std::nullopt, data));
}

net::awaitable<Result<bool>> Ic9700::get_ptt() {
  auto data = co_await exchange(civ::cmd::transmit, civ::sub::transmit_state);
  if (!data) {
    co_return fail(data.error());
  }
  co_return civ::parse_ptt_reply(*data);
}

net::awaitable<Status> Ic9700::tone_steps(std::optional<double> hz, bool sub) {
  // For Sub each step goes through on_sub, so every step takes the lock on its own and selects Sub
  // and reselects Main around itself.
  auto step = [this, sub](std::uint8_t command, std::uint8_t sub_command, Bytes data) {
    return sub ? on_sub(command, sub_command, std::move(data))
               : exchange(command, sub_command, std::move(data));
  };
  // The tone value is written before tone squelch is switched on, and a failed write stops before
  // the switch; with no tone only the off switch is sent.
  if (hz) {
    const auto tone = civ::encode_tone(*hz);
    auto set =
        co_await step(civ::cmd::tone, civ::sub::repeater_tone, Bytes(tone.begin(), tone.end()));
    if (!set) {
      co_return fail(set.error());
    }
  }
  Bytes on(1, hz ? 1 : 0);
  co_return done(co_await step(civ::cmd::function, civ::sub::tone_squelch, on));
}

net::awaitable<Status> Ic9700::set_ctcss_tone(std::optional<double> hz) {
  co_return co_await tone_steps(hz, false);
}

net::awaitable<Status> Ic9700::set_sub_ctcss_tone(std::optional<double> hz) {
  co_return co_await tone_steps(hz, true);
}

net::awaitable<Status> Ic9700::set_duplex(std::optional<std::int64_t> offset_hz) {
  // No offset means simplex: only the direction byte is sent, and the stored offset is left as it
  // was.
  if (!offset_hz) {
    Bytes simplex(1, civ::duplex_simplex);
    co_return done(co_await exchange(civ::cmd::duplex, std::nullopt, simplex));
  }
  // The offset setting goes first, then the direction from its sign: -600000 Hz writes an offset
  // of 600000 and selects duplex_minus.
  const auto offset = civ::encode_duplex_offset(*offset_hz);
  auto set = co_await exchange(civ::cmd::settings, civ::sub::settings_menu,
                               Bytes(offset.begin(), offset.end()));
  if (!set) {
    co_return fail(set.error());
  }
  Bytes direction(1, civ::duplex_direction(*offset_hz));
  co_return done(co_await exchange(civ::cmd::duplex, std::nullopt, direction));
}

RadioLayout Ic9700::layout() const {
  // layout_mutex_ is separate from exchange_lock_, so reading or replacing the layout never waits
  // behind radio traffic.
  std::lock_guard lock(layout_mutex_);
  return layout_;
}

void Ic9700::set_layout(RadioLayout layout) {
  std::lock_guard lock(layout_mutex_);
  layout_ = layout;
}

const std::string& Ic9700::port() const {
  return link_->path();
}

net::awaitable<void> Ic9700::release() {
  // The local copy holds its own reference, so the connection stays alive for the whole await even
  // if link_'s owner goes away meanwhile.
  auto link = link_;
  co_await link->release();
}

}  // namespace tarnwick
