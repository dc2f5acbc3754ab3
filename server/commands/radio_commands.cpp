// The radio commands: configuration, connection, reading and tuning, CTCSS
// tones, operating modes and Doppler retuning. Each command that talks to
// the radio holds the radio slot's lock for its whole exchange, so radio
// operations never interleave.

#include <fmt/format.h>

#include "commands/families.hpp"
#include "common/activity_log.hpp"
#include "radio/radio.hpp"
#include "settings/device_config.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

constexpr std::string_view not_connected = "not connected";
constexpr std::string_view tone_event = "radio-ctcss-tone-changed";

template <class F>
net::awaitable<CommandResult> blocking(const CommandContext& ctx, const F& f) {
  std::function<CommandResult()> fn = f;
  auto result = co_await run_blocking(ctx, std::move(fn));
  co_return result;
}

// --- results and activity texts ------------------------------------------------

CommandResult to_reply(const Status& r) {
  if (!r) {
    return fail(r.error());
  }
  return Json(nullptr);
}
CommandResult to_reply(const Result<std::uint64_t>& r) {
  if (!r) {
    return fail(r.error());
  }
  return Json(*r);
}
CommandResult to_reply(const Result<Mode>& r) {
  if (!r) {
    return fail(r.error());
  }
  return Json(std::string(to_text(*r)));
}
CommandResult to_reply(const Result<bool>& r) {
  if (!r) {
    return fail(r.error());
  }
  return Json(*r);
}

// A tone always shows a fractional digit: 67.0, 88.5.
std::string tone_text(double hz) {
  std::string text = fmt::format("{}", hz);
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

template <class T, class Show>
std::string optional_text(const std::optional<T>& value, Show show) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

std::string tone_option(const std::optional<double>& tone) {
  return optional_text(tone, tone_text);
}

std::string mode_option(const std::optional<Mode>& mode) {
  return optional_text(mode, [](Mode m) { return log_name(m); });
}

std::string hz_option(const std::optional<std::uint64_t>& hz) {
  return optional_text(hz, [](std::uint64_t v) { return v; });
}

Json tone_json(const std::optional<double>& tone) {
  return tone ? Json(*tone) : Json(nullptr);
}

// --- arguments ----------------------------------------------------------------------

Mode required_mode(json::RecordReader& r, std::string_view key) {
  return r.required_enum<Mode>(key, {{"LSB", Mode::lsb},
                                     {"USB", Mode::usb},
                                     {"AM", Mode::am},
                                     {"CW", Mode::cw},
                                     {"RTTY", Mode::rtty},
                                     {"FM", Mode::fm},
                                     {"CW-R", Mode::cw_r},
                                     {"RTTY-R", Mode::rtty_r}});
}

// Missing or null reads as not given.
std::optional<Mode> optional_mode(json::RecordReader& r, std::string_view key) {
  const auto& record = r.value();
  const auto it = record.find(std::string(key));
  if (it == record.end() || it->is_null()) {
    return std::nullopt;
  }
  return required_mode(r, key);
}

// --- the slot ------------------------------------------------------------------------

// Runs one operation on the connected radio with the slot's lock held for
// the whole exchange; `activity` is written after the connected check and
// before the radio is addressed. `op` must not be a coroutine itself: what
// it captures does not outlive this call's expression.
template <class Op>
net::awaitable<CommandResult> on_radio(const CommandContext& ctx, std::string_view activity,
                                       Op op) {
  auto slot = co_await ctx.state->radio_slot().lock();
  if (!slot->has_value()) {
    co_return fail(std::string(not_connected));
  }
  if (!activity.empty()) {
    log_ui(activity);
  }
  auto work = op(**slot);
  auto result = co_await std::move(work);
  co_return to_reply(result);
}

// --- configuration and connection --------------------------------------------------

net::awaitable<CommandResult> get_radio_config(const CommandContext& ctx, const json::Document&) {
  auto result =
      co_await blocking(ctx, []() -> CommandResult { return Json(to_json(load_radio_config())); });
  co_return result;
}

net::awaitable<CommandResult> set_radio_config(const CommandContext& ctx,
                                               const json::Document& args) {
  auto config = read_args(args, [](json::RecordReader& r) {
    auto nested = r.object("config");
    return read_radio_config(nested);
  });
  if (!config) {
    co_return fail(config.error());
  }
  auto work = [c = *config]() -> CommandResult {
    auto saved = save_radio_config(c);
    if (!saved) {
      return fail(saved.error());
    }
    return Json(nullptr);
  };
  auto result = co_await blocking(ctx, work);
  co_return result;
}

net::awaitable<CommandResult> list_radio_ports_cmd(const CommandContext& ctx,
                                                   const json::Document&) {
  auto result = co_await blocking(ctx, []() -> CommandResult {
    auto ports = list_radio_ports();
    if (!ports) {
      return fail(ports.error());
    }
    return Json(*ports);
  });
  co_return result;
}

net::awaitable<CommandResult> radio_connect(const CommandContext& ctx, const json::Document&) {
  auto config = std::make_shared<RadioConfig>();
  // Named: g++ 12 destroys a capturing lambda temporary twice inside co_await.
  auto load = [config]() -> CommandResult {
    *config = load_radio_config();
    return Json(nullptr);
  };
  co_await blocking(ctx, load);
  if (config->port.empty()) {
    co_return fail("No serial port configured -- set it in Station Setup.");
  }
  // The old radio stays in use until the new one is up, unless it is on the
  // port about to be opened again: its reader would race the new
  // connection for the probe's reply, so it is given up first.
  {
    auto slot = co_await ctx.state->radio_slot().lock();
    if (slot->has_value() && (*slot)->serial_port() == config->port) {
      const Radio old = *std::exchange(*slot, std::nullopt);
      co_await old.release();
      ctx.state->last_ctcss_tone().set(std::nullopt);
    }
  }
  auto connected = co_await connect_radio(*config);
  if (!connected) {
    co_return fail(connected.error());
  }
  std::optional<Radio> replaced;
  {
    auto slot = co_await ctx.state->radio_slot().lock();
    replaced = std::exchange(*slot, std::move(*connected));
  }
  ctx.state->last_ctcss_tone().set(std::nullopt);
  co_return Json(nullptr);
}

net::awaitable<CommandResult> radio_disconnect(const CommandContext& ctx, const json::Document&) {
  {
    auto slot = co_await ctx.state->radio_slot().lock();
    std::optional<Radio> taken = std::exchange(*slot, std::nullopt);
    if (taken) {
      co_await taken->disconnect();
    }
  }
  ctx.state->last_ctcss_tone().set(std::nullopt);
  co_return Json(nullptr);
}

net::awaitable<CommandResult> radio_is_connected(const CommandContext& ctx, const json::Document&) {
  auto slot = co_await ctx.state->radio_slot().lock();
  co_return Json(slot->has_value());
}

// --- reading and tuning ----------------------------------------------------------------

net::awaitable<CommandResult> radio_get_frequency(const CommandContext& ctx,
                                                  const json::Document&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_frequency(); });
}

net::awaitable<CommandResult> radio_get_sub_frequency(const CommandContext& ctx,
                                                      const json::Document&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_sub_frequency(); });
}

net::awaitable<CommandResult> radio_get_mode(const CommandContext& ctx, const json::Document&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_mode(); });
}

net::awaitable<CommandResult> radio_get_sub_mode(const CommandContext& ctx, const json::Document&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_sub_mode(); });
}

net::awaitable<CommandResult> radio_get_ptt(const CommandContext& ctx, const json::Document&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_ptt(); });
}

Result<std::uint64_t> freq_args(const json::Document& args) {
  return read_args(args, [](json::RecordReader& r) { return r.required<std::uint64_t>("freqHz"); });
}

Result<Mode> mode_args(const json::Document& args) {
  return read_args(args, [](json::RecordReader& r) { return required_mode(r, "mode"); });
}

net::awaitable<CommandResult> radio_set_frequency(const CommandContext& ctx,
                                                  const json::Document& args) {
  auto hz = freq_args(args);
  if (!hz) {
    co_return fail(hz.error());
  }
  const std::string activity = fmt::format("radio frequency set: {} Hz", *hz);
  co_return co_await on_radio(ctx, activity,
                              [hz = *hz](const Radio& r) { return r.set_frequency(hz); });
}

net::awaitable<CommandResult> radio_set_sub_frequency(const CommandContext& ctx,
                                                      const json::Document& args) {
  auto hz = freq_args(args);
  if (!hz) {
    co_return fail(hz.error());
  }
  const std::string activity = fmt::format("radio sub frequency set: {} Hz", *hz);
  co_return co_await on_radio(ctx, activity,
                              [hz = *hz](const Radio& r) { return r.set_sub_frequency(hz); });
}

net::awaitable<CommandResult> radio_set_mode(const CommandContext& ctx,
                                             const json::Document& args) {
  auto mode = mode_args(args);
  if (!mode) {
    co_return fail(mode.error());
  }
  const std::string activity = fmt::format("radio mode set: {}", log_name(*mode));
  co_return co_await on_radio(ctx, activity, [m = *mode](const Radio& r) { return r.set_mode(m); });
}

net::awaitable<CommandResult> radio_set_sub_mode(const CommandContext& ctx,
                                                 const json::Document& args) {
  auto mode = mode_args(args);
  if (!mode) {
    co_return fail(mode.error());
  }
  const std::string activity = fmt::format("radio sub mode set: {}", log_name(*mode));
  co_return co_await on_radio(ctx, activity,
                              [m = *mode](const Radio& r) { return r.set_sub_mode(m); });
}

// --- tones, operating modes, Doppler ------------------------------------------------------

// Remembers the tone a successful command put on the radio and tells every tab.
void tone_set(const CommandContext& ctx, std::optional<double> tone) {
  ctx.state->last_ctcss_tone().set(tone);
  ctx.state->publish(std::string(tone_event), tone_json(tone));
}

net::awaitable<CommandResult> radio_get_ctcss_tone(const CommandContext& ctx,
                                                   const json::Document&) {
  co_return tone_json(ctx.state->last_ctcss_tone().get());
}

net::awaitable<CommandResult> set_tone(const CommandContext& ctx, const json::Document& args,
                                       bool sub) {
  auto tone = read_args(args, [](json::RecordReader& r) { return r.optional<double>("toneHz"); });
  if (!tone) {
    co_return fail(tone.error());
  }
  const std::string activity =
      fmt::format("radio CTCSS tone ({}) set: {}", sub ? "sub" : "main", tone_option(*tone));
  auto result = co_await on_radio(ctx, activity, [t = *tone, sub](const Radio& r) {
    return sub ? r.set_sub_ctcss_tone(t) : r.set_ctcss_tone(t);
  });
  if (result) {
    tone_set(ctx, *tone);
  }
  co_return result;
}

net::awaitable<CommandResult> radio_set_ctcss_tone(const CommandContext& ctx,
                                                   const json::Document& args) {
  co_return co_await set_tone(ctx, args, false);
}

net::awaitable<CommandResult> radio_set_sub_ctcss_tone(const CommandContext& ctx,
                                                       const json::Document& args) {
  co_return co_await set_tone(ctx, args, true);
}

net::awaitable<CommandResult> radio_apply_operating_mode(const CommandContext& ctx,
                                                         const json::Document& args) {
  auto settings = read_args(args, [](json::RecordReader& r) {
    OperatingModeSettings s;
    s.rx_hz = r.optional<std::uint64_t>("rxFreqHz");
    s.rx_mode = optional_mode(r, "rxMode");
    s.tx_hz = r.optional<std::uint64_t>("txFreqHz");
    s.tx_mode = optional_mode(r, "txMode");
    s.tone_hz = r.optional<double>("txToneHz");
    return s;
  });
  if (!settings) {
    co_return fail(settings.error());
  }
  const auto& s = *settings;
  const std::string activity = fmt::format(
      "radio operating mode applied: rx={} Hz ({}), tx={} Hz ({}), tone={}", hz_option(s.rx_hz),
      mode_option(s.rx_mode), hz_option(s.tx_hz), mode_option(s.tx_mode), tone_option(s.tone_hz));
  auto result =
      co_await on_radio(ctx, activity, [s](const Radio& r) { return r.apply_operating_mode(s); });
  if (result) {
    tone_set(ctx, s.tone_hz);
  }
  co_return result;
}

net::awaitable<CommandResult> radio_update_doppler(const CommandContext& ctx,
                                                   const json::Document& args) {
  auto freqs = read_args(args, [](json::RecordReader& r) {
    return std::pair{r.optional<std::uint64_t>("rxFreqHz"), r.optional<std::uint64_t>("txFreqHz")};
  });
  if (!freqs) {
    co_return fail(freqs.error());
  }
  co_return co_await on_radio(
      ctx, {}, [f = *freqs](const Radio& r) { return r.update_doppler(f.first, f.second); });
}

}  // namespace

void add_radio_commands(HandlerMap& m) {
  m["get_radio_config"] = get_radio_config;
  m["set_radio_config"] = set_radio_config;
  m["list_radio_ports"] = list_radio_ports_cmd;
  m["radio_connect"] = radio_connect;
  m["radio_disconnect"] = radio_disconnect;
  m["radio_is_connected"] = radio_is_connected;
  m["radio_get_frequency"] = radio_get_frequency;
  m["radio_set_frequency"] = radio_set_frequency;
  m["radio_get_mode"] = radio_get_mode;
  m["radio_set_mode"] = radio_set_mode;
  m["radio_get_sub_frequency"] = radio_get_sub_frequency;
  m["radio_set_sub_frequency"] = radio_set_sub_frequency;
  m["radio_get_sub_mode"] = radio_get_sub_mode;
  m["radio_set_sub_mode"] = radio_set_sub_mode;
  m["radio_get_ptt"] = radio_get_ptt;
  m["radio_get_ctcss_tone"] = radio_get_ctcss_tone;
  m["radio_set_ctcss_tone"] = radio_set_ctcss_tone;
  m["radio_set_sub_ctcss_tone"] = radio_set_sub_ctcss_tone;
  m["radio_apply_operating_mode"] = radio_apply_operating_mode;
  m["radio_update_doppler"] = radio_update_doppler;
}

}  // namespace tarnwick::commands
