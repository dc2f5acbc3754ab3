// The catalogue: the satellite list, the selection for pass prediction, the
// curated list, the user's own satellites and the operating modes.

#include <fmt/format.h>

#include "catalogue/catalogue.hpp"
#include "commands/families.hpp"
#include "common/activity_log.hpp"
#include "settings/selection.hpp"
#include "state/events.hpp"
#include "wire/catalogue_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;

namespace {

// Short aliases for the registrations below. Every command except set_operating_mode runs on the
// blocking pool.
constexpr auto R = CommandClass::read_only;
constexpr auto S = CommandClass::state_changing;
constexpr auto pool = Runs::on_blocking_pool;

net::awaitable<Result<std::vector<SatelliteListItem>>> get_satellite_list(const CommandContext&,
                                                                          const NoArgs&) {
  co_return satellite_list();
}

net::awaitable<Result<std::vector<std::uint64_t>>> get_selected_satellites(const CommandContext&,
                                                                           const NoArgs&) {
  co_return load_selection();
}

// A missing or mistyped noradIds field leaves a fault in the reader, which read_args turns into a
// bad-arguments answer before the handler runs.
std::vector<std::uint64_t> read_norad_ids(json::RecordReader& r) {
  return r.required<std::vector<std::uint64_t>>("noradIds");
}

// The log line is written before the save, so it appears even when the save fails. Only a
// successful save is published, so listeners never see a selection the store refused.
net::awaitable<Result<Done>> set_selected_satellites(const CommandContext& ctx,
                                                     const std::vector<std::uint64_t>& ids) {
  log_ui(fmt::format("satellite selection changed: {} satellites", ids.size()));
  // done turns the save's Status into Result<Done>, which keeps its error text on failure.
  auto saved = done(save_selection(ids));
  if (saved) {
    ctx.state->publish(SelectedSatellitesChanged{ids});
  }
  co_return saved;
}

net::awaitable<Result<std::vector<CuratedSummary>>> get_curated_satellites(const CommandContext&,
                                                                           const NoArgs&) {
  co_return curated_summaries();
}

net::awaitable<Result<std::vector<SatelliteEntry>>> get_user_satellites(const CommandContext&,
                                                                        const NoArgs&) {
  co_return load_user_satellites();
}

// The entry's fields sit one level down, under "entry", so the outer reader hands a nested reader
// to read_satellite_entry.
SatelliteEntry read_entry_args(json::RecordReader& r) {
  auto nested = r.object("entry");
  return read_satellite_entry(nested);
}

// Every tab follows the user's entries through user-satellites-changed; its
// payload is the list as get_user_satellites answers it.
Result<Done> published_user_satellites(const CommandContext& ctx, const Status& changed) {
  // A failed change is passed on as the command's error and nothing is published, so tabs keep
  // their last list.
  if (!changed) {
    return fail(changed.error());
  }
  // The list is reloaded after the change and published whole rather than as the single entry, so
  // upsert and remove both leave every tab holding the same list as get_user_satellites.
  ctx.state->publish(UserSatellitesChanged{load_user_satellites()});
  return Done{};
}

net::awaitable<Result<Done>> upsert_user_satellite_cmd(const CommandContext& ctx,
                                                       const SatelliteEntry& entry) {
  log_ui(fmt::format("user satellite saved: norad_id={} name={}", entry.norad_id, entry.name));
  // Whether the number is new or already listed is left to upsert_user_satellite; this handler
  // only logs and publishes.
  co_return published_user_satellites(ctx, upsert_user_satellite(entry));
}

// This reads the singular "noradId", unlike read_norad_ids. It is shared by remove_user_satellite
// and get_operating_modes.
std::uint64_t read_norad_id(json::RecordReader& r) {
  return r.required<std::uint64_t>("noradId");
}

net::awaitable<Result<Done>> remove_user_satellite_cmd(const CommandContext& ctx,
                                                       const std::uint64_t& norad_id) {
  log_ui(fmt::format("user satellite removed: norad_id={}", norad_id));
  co_return published_user_satellites(ctx, remove_user_satellite(norad_id));
}

net::awaitable<Result<std::vector<OperatingMode>>> get_operating_modes(
    const CommandContext&, const std::uint64_t& norad_id) {
  co_return operating_modes(norad_id);
}

OperatingMode read_mode_args(json::RecordReader& r) {
  auto nested = r.object("mode");
  return read_operating_mode(nested);
}

// Nothing is saved here: the mode is only published, and the answer is null through Done.
net::awaitable<Result<Done>> set_operating_mode(const CommandContext& ctx,
                                                const OperatingMode& mode) {
  ctx.state->publish(OperatingModeChanged{mode});
  co_return Done{};
}

}  // namespace

// The dispatcher's class table comes from these entries, so each cls below decides whether a
// command counts as read-only or state-changing.
void add_catalogue_commands(CommandList& list) {
  add(list, CommandDef{
                .name = "get_satellite_list",
                .cls = R,
                .runs = pool,
                .handler = get_satellite_list,
            });
  add(list, CommandDef{
                .name = "get_selected_satellites",
                .cls = R,
                .runs = pool,
                .handler = get_selected_satellites,
            });
  add(list, CommandDef{
                .name = "set_selected_satellites",
                .cls = S,
                .read = read_norad_ids,
                .runs = pool,
                .handler = set_selected_satellites,
            });
  add(list, CommandDef{
                .name = "get_curated_satellites",
                .cls = R,
                .runs = pool,
                .handler = get_curated_satellites,
            });
  add(list, CommandDef{
                .name = "get_user_satellites",
                .cls = R,
                .runs = pool,
                .handler = get_user_satellites,
            });
  add(list, CommandDef{
                .name = "upsert_user_satellite",
                .cls = S,
                .read = read_entry_args,
                .runs = pool,
                .handler = upsert_user_satellite_cmd,
            });
  add(list, CommandDef{
                .name = "remove_user_satellite",
                .cls = S,
                .read = read_norad_id,
                .runs = pool,
                .handler = remove_user_satellite_cmd,
            });
  // This command is read-only even though it takes an argument.
  add(list, CommandDef{
                .name = "get_operating_modes",
                .cls = R,
                .read = read_norad_id,
                .runs = pool,
                .handler = get_operating_modes,
            });
  // Without .runs this falls back to Runs::on_runtime. It is the only registration here that does,
  // since it touches no file.
  add(list, CommandDef{
                .name = "set_operating_mode",
                .cls = S,
                .read = read_mode_args,
                .handler = set_operating_mode,
            });
}

}  // namespace tarnwick::commands
