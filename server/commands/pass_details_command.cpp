// get_pass_details: where one pass of the pass table goes, and its refined
// highest point.

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

#include "commands/families.hpp"
#include "common/time_text.hpp"
#include "orbits/pass_details.hpp"
#include "orbits/tle_cache.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

struct PassDetailsArgs {
  std::uint64_t norad_id = 0;
  std::string aos_time;
  std::optional<std::string> los_time;
};

Json optional_number(const std::optional<double>& v) {
  return v ? Json(*v) : Json(nullptr);
}

CommandResult details(const PassDetailsArgs& args, UtcTime aos, std::optional<UtcTime> los) {
  const GroundStation station = load_ground_station();
  auto cache = load_tle_cache();
  if (!cache) {
    return fail("No TLE cache yet -- click Refresh TLEs.");
  }
  auto elements = find_elements(*cache, args.norad_id);
  if (!elements) {
    return fail(
        fmt::format("No TLE for NORAD {} -- refresh TLEs in Station Setup.", args.norad_id));
  }
  auto d = pass_details(station, *elements, aos, los);
  if (!d) {
    return fail(d.error());
  }
  return Json{
      {"aos_az_deg", d->aos_az_deg},
      {"elements_epoch", format_rfc3339_utc(elements->epoch)},
      {"los_az_deg", optional_number(d->los_az_deg)},
      {"max_az_deg", d->max_az_deg},
      {"max_el_deg", d->max_el_deg},
      {"max_time", format_rfc3339_utc(d->max_time)},
      {"rise_time", d->rise_time ? Json(format_rfc3339_utc(*d->rise_time)) : Json(nullptr)},
  };
}

net::awaitable<CommandResult> get_pass_details(const CommandContext& ctx,
                                               const json::Document& args) {
  auto read = read_args(args, [](json::RecordReader& r) {
    PassDetailsArgs a;
    a.norad_id = r.required<std::uint64_t>("noradId");
    a.aos_time = r.required<std::string>("aosTime");
    a.los_time = r.optional<std::string>("losTime");
    return a;
  });
  if (!read) {
    co_return fail(read.error());
  }
  const auto aos = parse_rfc3339(read->aos_time);
  if (!aos) {
    co_return fail("bad arguments: aosTime: not an RFC 3339 time: " + read->aos_time);
  }
  std::optional<UtcTime> los;
  if (read->los_time) {
    los = parse_rfc3339(*read->los_time);
    if (!los) {
      co_return fail("bad arguments: losTime: not an RFC 3339 time: " + *read->los_time);
    }
  }
  auto work = [a = *read, aos = *aos, los]() { return details(a, aos, los); };
  std::function<CommandResult()> fn = work;
  auto result = co_await run_blocking(ctx, std::move(fn));
  co_return result;
}

}  // namespace

void add_pass_details_command(HandlerMap& m) {
  m["get_pass_details"] = get_pass_details;
}

}  // namespace tarnwick::commands
