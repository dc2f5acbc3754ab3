// get_passes: the pass table of the selected satellites (every catalogue
// satellite when nothing is selected) over the stored ground station.

#include <map>

#include <fmt/format.h>

#include "app/tasks.hpp"
#include "catalogue/catalogue.hpp"
#include "commands/families.hpp"
#include "common/time_text.hpp"
#include "orbits/predict.hpp"
#include "orbits/tle_cache.hpp"
#include "settings/ground_station.hpp"
#include "settings/selection.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

// 31 days of 24 hours, that is 744 hours.
constexpr double max_pass_window_hours = 31 * 24;

struct PassWindow {
  double hours = 0;
  double min_max_elevation_deg = 0;
};

// The upper bound is checked only when "hours" itself was read successfully. A missing or mistyped
// value therefore reports its own error, not a comparison against the default 0. For example,
// hours 800 exceeds 744 and fails, while hours 744 passes.
PassWindow read_pass_window(json::RecordReader& r) {
  PassWindow w;
  w.hours = r.required<double>("hours");
  // A longer search would hold a blocking thread for minutes.
  if (r.ok() && w.hours > max_pass_window_hours) {
    r.fail(fmt::format("invalid value: {}, expected at most {} (31 days)", w.hours,
                       max_pass_window_hours));
  }
  w.min_max_elevation_deg = r.required<double>("minMaxElevationDeg");
  return w;
}

// One row of the pass table: a pass and its satellite's default operating
// mode, whose members are null when the satellite has no mode.
struct PassRow {
  std::string satellite_name;
  std::uint64_t norad_id = 0;
  std::uint64_t orbit_number = 0;
  UtcTime aos_time{};
  std::optional<UtcTime> los_time;
  double max_elevation_deg = 0;
  UtcTime max_elevation_time{};
  std::optional<double> rx_freq_mhz;
  std::optional<std::string> rx_mode;
  std::optional<double> tx_freq_mhz;
  std::optional<std::string> tx_mode;
  std::optional<double> tx_tone_hz;
  std::optional<bool> invert;
  std::size_t mode_count = 0;  // the length of the satellite's mode list
};

// Copies the pass's own fields. The mode fields are copied only when the satellite has a default
// mode; otherwise they stay empty and become JSON null in to_json.
PassRow pass_row(const Pass& pass, const ModeSummary& summary) {
  PassRow row;
  row.satellite_name = pass.satellite_name;
  row.norad_id = pass.norad_id;
  row.orbit_number = pass.orbit_number;
  row.aos_time = pass.aos_time;
  row.los_time = pass.los_time;
  row.max_elevation_deg = pass.max_elevation_deg;
  row.max_elevation_time = pass.max_elevation_time;
  if (const auto& m = summary.mode) {
    row.rx_freq_mhz = m->rx_freq_mhz;
    row.rx_mode = m->rx_mode;
    row.tx_freq_mhz = m->tx_freq_mhz;
    row.tx_mode = m->tx_mode;
    row.tx_tone_hz = m->tx_tone_hz;
    row.invert = m->invert;
  }
  row.mode_count = summary.mode_count;
  return row;
}

// An empty optional becomes JSON null, and a present one becomes its value. This keeps every row's
// keys the same whether or not a mode exists.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The three times are written as RFC 3339 UTC text, and los_time is null when the pass has none.
Json to_json(const PassRow& row) {
  return Json{
      {"satellite_name", row.satellite_name},
      {"norad_id", row.norad_id},
      {"orbit_number", row.orbit_number},
      {"aos_time", format_rfc3339_utc(row.aos_time)},
      {"los_time", row.los_time ? Json(format_rfc3339_utc(*row.los_time)) : Json(nullptr)},
      {"max_elevation_deg", row.max_elevation_deg},
      {"max_elevation_time", format_rfc3339_utc(row.max_elevation_time)},
      {"rx_freq_mhz", or_null(row.rx_freq_mhz)},
      {"rx_mode", or_null(row.rx_mode)},
      {"tx_freq_mhz", or_null(row.tx_freq_mhz)},
      {"tx_mode", or_null(row.tx_mode)},
      {"tx_tone_hz", or_null(row.tx_tone_hz)},
      {"invert", or_null(row.invert)},
      {"mode_count", row.mode_count},
  };
}

net::awaitable<Result<std::vector<PassRow>>> get_passes(const CommandContext& ctx,
                                                        const PassWindow& window) {
  const GroundStation station = load_ground_station();
  auto cache = load_tle_cache();
  if (!cache) {
    co_return fail("No TLE cache yet -- click Refresh TLEs.");
  }
  const auto selection = load_selection();
  const auto user_entries = load_user_satellites();
  // With nothing selected, the wanted set is every NORAD id known from the user's satellite
  // entries. Otherwise it is the selection. Going through a std::set drops repeats and sorts the
  // ids, so a selection of 25544, 25544, 7530 becomes the list 7530, 25544.
  const std::set<std::uint64_t> wanted =
      selection.empty() ? known_norad_ids(user_entries)
                        : std::set<std::uint64_t>(selection.begin(), selection.end());
  const std::vector<std::uint64_t> wanted_ids(wanted.begin(), wanted.end());
  const auto elements = select_elements(*cache, wanted_ids);
  // Already on the blocking pool: the search shares its work out on it.
  PassSearchOptions options;
  // blocking is null by default in CommandContext. In that case post_share stays unset and the
  // search does not share its work out.
  if (ctx.blocking != nullptr) {
    options.post_share = post_to(*ctx.blocking);
  }
  // The search window starts at the current UTC time and lasts window.hours. Passes whose maximum
  // elevation is below min_max_elevation_deg are subject to that argument inside predict_passes.
  auto found = predict_passes(station, elements, utc_now(), window.hours,
                              window.min_max_elevation_deg, options);
  if (!found) {
    co_return fail(found.error());
  }
  std::vector<PassRow> rows;
  rows.reserve(found->size());
  // Mode summaries are cached per NORAD id, so default_mode runs once per satellite, not once per
  // pass. Three passes of one satellite make a single call.
  std::map<std::uint64_t, ModeSummary> summaries;
  for (const auto& pass : *found) {
    auto it = summaries.find(pass.norad_id);
    if (it == summaries.end()) {
      it = summaries.emplace(pass.norad_id, default_mode(pass.norad_id, user_entries)).first;
    }
    rows.push_back(pass_row(pass, it->second));
  }
  // Rows keep the order in which predict_passes returned the passes.
  co_return rows;
}

}  // namespace

void add_pass_commands(CommandList& list) {
  // Registered read_only, so remote clients may ask for passes even with remote commanding off. It
  // runs on the blocking pool because the search is long.
  add(list, CommandDef{
                .name = "get_passes",
                .cls = CommandClass::read_only,
                .read = read_pass_window,
                .runs = Runs::on_blocking_pool,
                .handler = get_passes,
            });
}

}  // namespace tarnwick::commands
