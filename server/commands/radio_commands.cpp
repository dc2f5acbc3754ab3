// The radio commands: configuration, connection, reading and tuning, CTCSS
// tones, operating modes and Doppler retuning. Each command that talks to
// the radio holds the radio slot's lock for its whole exchange, so radio
// operations never interleave.

#include <fmt/format.h>

#include "commands/families.hpp"
#include "common/activity_log.hpp"
#include "radio/radio.hpp"
#include "settings/device_config.hpp"
#include "state/events.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

constexpr std::string_view not_connected = "not connected";

// --- results and activity texts ------------------------------------------------

Result<Done> to_reply(const Status& r) {
  // Each to_reply overload maps what a radio operation yields to what its command replies, and
  // reply_of picks the overload by that type. A radio operation returning a new type needs its own
  // overload here. A Status becomes the command's Done reply through done().
  return done(r);
}
// Numeric reads pass through unchanged, errors included.
Result<std::uint64_t> to_reply(const Result<std::uint64_t>& r) {
  return r;
}
// A failed mode read keeps its error. A read Mode is sent as its to_text form, so radio_get_mode
// and radio_get_sub_mode reply with a string rather than the enum.
Result<std::string> to_reply(const Result<Mode>& r) {
  if (!r) {
    return fail(r.error());
  }
  return std::string(to_text(*r));
}
Result<bool> to_reply(const Result<bool>& r) {
  return r;
}

// A tone always shows a fractional digit: 67.0, 88.5.
std::string tone_text(double hz) {
  // fmt's "{}" writes the shortest form that reads back to the same double, so 67.0 comes out as
  // "67" and 88.5 as "88.5".
  std::string text = fmt::format("{}", hz);
  // Traced: "67" holds none of these characters and becomes "67.0", while "88.5" is left as is.
  // Exponent forms such as "1e+20" and the texts "inf" and "nan" (each holds an 'n') are also left
  // untouched.
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// Writes a present value as Some(shown value) and an absent one as None, the form every optional
// in the activity texts takes.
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
  // A frequency shows as its raw number of hertz, for example Some(145800000).
  return optional_text(hz, [](std::uint64_t v) { return v; });
}

// --- arguments ----------------------------------------------------------------------

Mode required_mode(json::RecordReader& r, std::string_view key) {
  // Only these eight wire names map to a Mode. Both the set-mode commands and the rx/tx modes of
  // an operating mode are read through this table.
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
  // The record is inspected directly because an explicit null must count as absent, which
  // required_mode alone would not allow.
  const auto& record = r.value();
  const auto it = record.find(std::string(key));
  if (it == record.end() || it->is_null()) {
    return std::nullopt;
  }
  // A present, non-null value goes through the same table as a required mode, so an unknown name
  // is reported the same way.
  return required_mode(r, key);
}

// --- the slot ------------------------------------------------------------------------

// Runs one operation on the connected radio with the slot's lock held for
// the whole exchange; `activity` is written after the connected check and
// before the radio is addressed. `op` must not be a coroutine itself: what
// it captures does not outlive this call's expression.
template <class Op>
using reply_of = decltype(to_reply(
    std::declval<typename std::invoke_result_t<Op&, const Radio&>::value_type>()));

// reply_of awaits the type produced by the op's awaitable and takes the to_reply result for it.
// For example, get_mode yields Result<Mode>, so on_radio returns Result<std::string>.
template <class Op>
net::awaitable<reply_of<Op>> on_radio(const CommandContext& ctx, std::string_view activity, Op op) {
  // The guard lives until the coroutine returns, so it spans every suspension inside op's
  // exchange.
  auto slot = co_await ctx.state->radio_slot().lock();
  // An empty slot fails before any activity line is written, so the activity log only shows
  // commands that reached a radio.
  if (!slot->has_value()) {
    co_return fail(std::string(not_connected));
  }
  // Reads and Doppler updates pass an empty activity and so leave no line.
  if (!activity.empty()) {
    log_ui(activity);
  }
  // **slot hands op the Radio held in the optional. The awaitable op returns is kept in a named
  // local and then moved into the co_await.
  auto work = op(**slot);
  auto result = co_await std::move(work);
  co_return to_reply(result);
}

// --- configuration and connection --------------------------------------------------

net::awaitable<Result<RadioConfig>> get_radio_config(const CommandContext&, const NoArgs&) {
  // A synchronous file read; the registration runs it on the blocking pool.
  co_return load_radio_config();
}

RadioConfig read_config_args(json::RecordReader& r) {
  // The configuration arrives nested under "config" and is parsed as a whole by read_radio_config.
  auto nested = r.object("config");
  return read_radio_config(nested);
}

net::awaitable<Result<Done>> set_radio_config(const CommandContext&, const RadioConfig& config) {
  // A failed save becomes the command's failure.
  co_return done(save_radio_config(config));
}

net::awaitable<Result<std::vector<std::string>>> list_radio_ports_cmd(const CommandContext&,
                                                                      const NoArgs&) {
  co_return list_radio_ports();
}

net::awaitable<Result<Done>> radio_connect(const CommandContext& ctx, const NoArgs&) {
  auto load = []() { return load_radio_config(); };
  // This handler is not registered on the blocking pool, so the file read is handed to
  // blocking_call instead.
  const RadioConfig config = co_await blocking_call(ctx, load);
  // This check comes before the slot is touched, so with no port set the current connection is
  // left as it is.
  if (config.port.empty()) {
    co_return fail("No serial port configured -- set it in Station Setup.");
  }
  // The old radio stays in use until the new one is up, unless it is on the
  // port about to be opened again: its reader would race the new
  // connection for the probe's reply, so it is given up first.
  {
    auto slot = co_await ctx.state->radio_slot().lock();
    // Only a radio on the same port is taken out here. A radio on another port stays usable during
    // the connect below.
    if (slot->has_value() && (*slot)->serial_port() == config.port) {
      // The slot is emptied before release is awaited, so no later command can reach a radio that
      // is being released.
      const Radio old = *std::exchange(*slot, std::nullopt);
      co_await old.release();
      // The remembered tone belonged to the released radio and is dropped with it.
      ctx.state->last_ctcss_tone().set(std::nullopt);
    }
  }
  // No lock is held while connecting. Commands issued meanwhile see either the old radio or "not
  // connected".
  auto connected = co_await connect_radio(config);
  if (!connected) {
    // On failure the slot keeps whatever it held after the same-port step.
    co_return fail(connected.error());
  }
  std::optional<Radio> replaced;
  {
    auto slot = co_await ctx.state->radio_slot().lock();
    // The new radio is installed under the lock, and whatever the slot held before is moved into
    // replaced.
    replaced = std::exchange(*slot, std::move(*connected));
  }
  // The freshly connected radio's tone is unknown, so radio_get_ctcss_tone answers with no tone
  // until a set succeeds.
  ctx.state->last_ctcss_tone().set(std::nullopt);
  co_return Done{};
}

net::awaitable<Result<Done>> radio_disconnect(const CommandContext& ctx, const NoArgs&) {
  {
    auto slot = co_await ctx.state->radio_slot().lock();
    // The radio leaves the slot before disconnect is awaited, and the lock is still held, so no
    // command can address it mid-disconnect.
    std::optional<Radio> taken = std::exchange(*slot, std::nullopt);
    if (taken) {
      co_await taken->disconnect();
    }
  }
  // With an empty slot nothing is disconnected, but the reply is still Done and the tone is still
  // cleared, so repeated calls are harmless.
  ctx.state->last_ctcss_tone().set(std::nullopt);
  co_return Done{};
}

net::awaitable<Result<bool>> radio_is_connected(const CommandContext& ctx, const NoArgs&) {
  // Answers from the slot alone with no radio exchange, but it waits behind any exchange that
  // holds the lock.
  auto slot = co_await ctx.state->radio_slot().lock();
  co_return slot->has_value();
}

// --- reading and tuning ----------------------------------------------------------------

net::awaitable<Result<std::uint64_t>> radio_get_frequency(const CommandContext& ctx,
                                                          const NoArgs&) {
  // Reads pass no activity text, so polling the radio adds nothing to the activity log.
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_frequency(); });
}

net::awaitable<Result<std::uint64_t>> radio_get_sub_frequency(const CommandContext& ctx,
                                                              const NoArgs&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_sub_frequency(); });
}

net::awaitable<Result<std::string>> radio_get_mode(const CommandContext& ctx, const NoArgs&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_mode(); });
}

net::awaitable<Result<std::string>> radio_get_sub_mode(const CommandContext& ctx, const NoArgs&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_sub_mode(); });
}

net::awaitable<Result<bool>> radio_get_ptt(const CommandContext& ctx, const NoArgs&) {
  co_return co_await on_radio(ctx, {}, [](const Radio& r) { return r.get_ptt(); });
}

// Shared by the main and sub set-frequency commands; both take their value from "freqHz".
std::uint64_t read_freq(json::RecordReader& r) {
  return r.required<std::uint64_t>("freqHz");
}

Mode read_mode(json::RecordReader& r) {
  return required_mode(r, "mode");
}

net::awaitable<Result<Done>> radio_set_frequency(const CommandContext& ctx,
                                                 const std::uint64_t& hz) {
  // The text is built before the lock is taken, but it is only logged once the radio is known to
  // be connected.
  const std::string activity = fmt::format("radio frequency set: {} Hz", hz);
  co_return co_await on_radio(ctx, activity, [hz](const Radio& r) { return r.set_frequency(hz); });
}

net::awaitable<Result<Done>> radio_set_sub_frequency(const CommandContext& ctx,
                                                     const std::uint64_t& hz) {
  const std::string activity = fmt::format("radio sub frequency set: {} Hz", hz);
  co_return co_await on_radio(ctx, activity,
                              [hz](const Radio& r) { return r.set_sub_frequency(hz); });
}

net::awaitable<Result<Done>> radio_set_mode(const CommandContext& ctx, const Mode& mode) {
  const std::string activity = fmt::format("radio mode set: {}", log_name(mode));
  // The mode is copied into the lambda so that op does not depend on the argument reference.
  co_return co_await on_radio(ctx, activity, [m = mode](const Radio& r) { return r.set_mode(m); });
}

net::awaitable<Result<Done>> radio_set_sub_mode(const CommandContext& ctx, const Mode& mode) {
  const std::string activity = fmt::format("radio sub mode set: {}", log_name(mode));
  co_return co_await on_radio(ctx, activity,
                              [m = mode](const Radio& r) { return r.set_sub_mode(m); });
}

// --- tones, operating modes, Doppler ------------------------------------------------------

// Remembers the tone a successful command put on the radio and tells every tab.
void tone_set(const CommandContext& ctx, std::optional<double> tone) {
  // The value is stored before the event goes out, so a tab that reacts by calling
  // radio_get_ctcss_tone reads the new tone.
  ctx.state->last_ctcss_tone().set(tone);
  ctx.state->publish(RadioCtcssToneChanged{tone});
}

net::awaitable<Result<std::optional<double>>> radio_get_ctcss_tone(const CommandContext& ctx,
                                                                   const NoArgs&) {
  // Answers from memory, not from the radio. The value comes from the last successful main or sub
  // tone set or operating-mode apply, and it is cleared by connect and disconnect.
  co_return ctx.state->last_ctcss_tone().get();
}

struct ToneArgs {
  // An absent toneHz reaches the radio as no tone.
  std::optional<double> tone_hz;
};

ToneArgs read_tone(json::RecordReader& r) {
  return {r.optional<double>("toneHz")};
}

net::awaitable<Result<Done>> set_tone(const CommandContext& ctx, std::optional<double> tone,
                                      bool sub) {
  // For example, a sub tone of 67 logs "radio CTCSS tone (sub) set: Some(67.0)", and an absent
  // tone logs "None".
  const std::string activity =
      fmt::format("radio CTCSS tone ({}) set: {}", sub ? "sub" : "main", tone_option(tone));
  auto result = co_await on_radio(ctx, activity, [tone, sub](const Radio& r) {
    // Both branches go through the one lock and activity path; only the radio call differs.
    return sub ? r.set_sub_ctcss_tone(tone) : r.set_ctcss_tone(tone);
  });
  // Only a successful set updates the memory and tells the tabs. A failure leaves the remembered
  // tone as it was.
  if (result) {
    tone_set(ctx, tone);
  }
  co_return result;
}

net::awaitable<Result<Done>> radio_set_ctcss_tone(const CommandContext& ctx, const ToneArgs& a) {
  co_return co_await set_tone(ctx, a.tone_hz, false);
}

net::awaitable<Result<Done>> radio_set_sub_ctcss_tone(const CommandContext& ctx,
                                                      const ToneArgs& a) {
  co_return co_await set_tone(ctx, a.tone_hz, true);
}

// Every field may be absent. For rxMode and txMode an explicit null also counts as absent.
OperatingModeSettings read_operating_mode_settings(json::RecordReader& r) {
  OperatingModeSettings s;
  s.rx_hz = r.optional<std::uint64_t>("rxFreqHz");
  s.rx_mode = optional_mode(r, "rxMode");
  s.tx_hz = r.optional<std::uint64_t>("txFreqHz");
  s.tx_mode = optional_mode(r, "txMode");
  s.tone_hz = r.optional<double>("txToneHz");
  return s;
}

net::awaitable<Result<Done>> radio_apply_operating_mode(const CommandContext& ctx,
                                                        const OperatingModeSettings& s) {
  // With nothing given, this logs "rx=None Hz (None), tx=None Hz (None), tone=None".
  const std::string activity = fmt::format(
      "radio operating mode applied: rx={} Hz ({}), tx={} Hz ({}), tone={}", hz_option(s.rx_hz),
      mode_option(s.rx_mode), hz_option(s.tx_hz), mode_option(s.tx_mode), tone_option(s.tone_hz));
  auto result =
      co_await on_radio(ctx, activity, [s](const Radio& r) { return r.apply_operating_mode(s); });
  if (result) {
    // The remembered tone follows s.tone_hz even when it is absent, so applying a mode without a
    // tone clears the remembered tone.
    tone_set(ctx, s.tone_hz);
  }
  co_return result;
}

struct DopplerFreqs {
  std::optional<std::uint64_t> rx_hz;
  std::optional<std::uint64_t> tx_hz;
};

DopplerFreqs read_doppler_freqs(json::RecordReader& r) {
  // Either frequency may be absent and is passed to update_doppler as it is.
  return {r.optional<std::uint64_t>("rxFreqHz"), r.optional<std::uint64_t>("txFreqHz")};
}

net::awaitable<Result<Done>> radio_update_doppler(const CommandContext& ctx,
                                                  const DopplerFreqs& f) {
  // No activity text is given, so Doppler updates leave no activity line.
  co_return co_await on_radio(ctx, {},
                              [f](const Radio& r) { return r.update_doppler(f.rx_hz, f.tx_hz); });
}

}  // namespace

// Only the three commands doing synchronous file or port work are given Runs::on_blocking_pool.
// The others await the slot lock and the radio. read_freq and read_mode each serve both a main and
// a sub command.
void add_radio_commands(CommandList& list) {
  constexpr auto R = CommandClass::read_only;
  constexpr auto S = CommandClass::state_changing;
  constexpr auto pool = Runs::on_blocking_pool;
  add(list, CommandDef{
                .name = "get_radio_config",
                .cls = R,
                .runs = pool,
                .handler = get_radio_config,
            });
  add(list, CommandDef{
                .name = "set_radio_config",
                .cls = S,
                .read = read_config_args,
                .runs = pool,
                .handler = set_radio_config,
            });
  add(list, CommandDef{
                .name = "list_radio_ports",
                .cls = R,
                .runs = pool,
                .handler = list_radio_ports_cmd,
            });
  add(list, CommandDef{
                .name = "radio_connect",
                .cls = S,
                .handler = radio_connect,
            });
  add(list, CommandDef{
                .name = "radio_disconnect",
                .cls = S,
                .handler = radio_disconnect,
            });
  add(list, CommandDef{
                .name = "radio_is_connected",
                .cls = R,
                .handler = radio_is_connected,
            });
  add(list, CommandDef{
                .name = "radio_get_frequency",
                .cls = R,
                .handler = radio_get_frequency,
            });
  add(list, CommandDef{
                .name = "radio_set_frequency",
                .cls = S,
                .read = read_freq,
                .handler = radio_set_frequency,
            });
  add(list, CommandDef{
                .name = "radio_get_mode",
                .cls = R,
                .handler = radio_get_mode,
            });
  add(list, CommandDef{
                .name = "radio_set_mode",
                .cls = S,
                .read = read_mode,
                .handler = radio_set_mode,
            });
  add(list, CommandDef{
                .name = "radio_get_sub_frequency",
                .cls = R,
                .handler = radio_get_sub_frequency,
            });
  add(list, CommandDef{
                .name = "radio_set_sub_frequency",
                .cls = S,
                .read = read_freq,
                .handler = radio_set_sub_frequency,
            });
  add(list, CommandDef{
                .name = "radio_get_sub_mode",
                .cls = R,
                .handler = radio_get_sub_mode,
            });
  add(list, CommandDef{
                .name = "radio_set_sub_mode",
                .cls = S,
                .read = read_mode,
                .handler = radio_set_sub_mode,
            });
  add(list, CommandDef{
                .name = "radio_get_ptt",
                .cls = R,
                .handler = radio_get_ptt,
            });
  add(list, CommandDef{
                .name = "radio_get_ctcss_tone",
                .cls = R,
                .handler = radio_get_ctcss_tone,
            });
  add(list, CommandDef{
                .name = "radio_set_ctcss_tone",
                .cls = S,
                .read = read_tone,
                .handler = radio_set_ctcss_tone,
            });
  add(list, CommandDef{
                .name = "radio_set_sub_ctcss_tone",
                .cls = S,
                .read = read_tone,
                .handler = radio_set_sub_ctcss_tone,
            });
  add(list, CommandDef{
                .name = "radio_apply_operating_mode",
                .cls = S,
                .read = read_operating_mode_settings,
                .handler = radio_apply_operating_mode,
            });
  add(list, CommandDef{
                .name = "radio_update_doppler",
                .cls = S,
                .read = read_doppler_freqs,
                .handler = radio_update_doppler,
            });
}

}  // namespace tarnwick::commands
