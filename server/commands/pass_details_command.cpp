// get_pass_details: where one pass of the pass table goes, and its refined
// highest point.

#include <fmt/format.h>

#include "commands/families.hpp"
#include "common/time_text.hpp"
#include "orbits/pass_details.hpp"
#include "orbits/tle_cache.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

// The times stay as text until the handler parses them. A bad value can then be reported with the
// name of its argument.
struct PassDetailsArgs {
  std::uint64_t norad_id = 0;
  std::string aos_time;
  std::optional<std::string> los_time;
};

// The pass's details with the epoch of the element set they were computed from.
struct PassDetailsAnswer {
  PassDetails details;
  UtcTime elements_epoch{};
};

// los_az_deg and rise_time are null when the computed details have none. The other members are
// always present.
Json to_json(const PassDetailsAnswer& answer) {
  const PassDetails& d = answer.details;
  return Json{
      {"aos_az_deg", d.aos_az_deg},
      {"elements_epoch", format_rfc3339_utc(answer.elements_epoch)},
      {"los_az_deg", d.los_az_deg ? Json(*d.los_az_deg) : Json(nullptr)},
      {"max_az_deg", d.max_az_deg},
      {"max_el_deg", d.max_el_deg},
      {"max_time", format_rfc3339_utc(d.max_time)},
      {"rise_time", d.rise_time ? Json(format_rfc3339_utc(*d.rise_time)) : Json(nullptr)},
  };
}

// Runs synchronously: it loads the station and the element cache, then finds the satellite's
// elements. Each missing piece ends the call with its own message. The answer carries the epoch of
// the elements actually used, so a client can tell how fresh they were.
Result<PassDetailsAnswer> details(const PassDetailsArgs& args, UtcTime aos,
                                  std::optional<UtcTime> los) {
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
  return PassDetailsAnswer{*d, elements->epoch};
}

// noradId and aosTime are required, while losTime may be left out.
PassDetailsArgs read_pass_details_args(json::RecordReader& r) {
  PassDetailsArgs a;
  a.norad_id = r.required<std::uint64_t>("noradId");
  a.aos_time = r.required<std::string>("aosTime");
  a.los_time = r.optional<std::string>("losTime");
  return a;
}

net::awaitable<Result<PassDetailsAnswer>> get_pass_details(const CommandContext&,
                                                           const PassDetailsArgs& args) {
  // The times are parsed before any file is loaded, so a malformed time fails without touching the
  // cache.
  const auto aos = parse_rfc3339(args.aos_time);
  if (!aos) {
    co_return fail("bad arguments: aosTime: not an RFC 3339 time: " + args.aos_time);
  }
  std::optional<UtcTime> los;
  // An absent losTime passes an empty los to pass_details, but a losTime that is present and
  // unparsable fails the request.
  if (args.los_time) {
    los = parse_rfc3339(*args.los_time);
    if (!los) {
      co_return fail("bad arguments: losTime: not an RFC 3339 time: " + *args.los_time);
    }
  }
  // The Result from details, success or failure, becomes this command's result unchanged.
  co_return details(args, *aos, los);
}

}  // namespace

void add_pass_details_command(CommandList& list) {
  add(list, CommandDef{
                .name = "get_pass_details",
                .cls = CommandClass::read_only,
                .read = read_pass_details_args,
                .runs = Runs::on_blocking_pool,
                .handler = get_pass_details,
            });
}

}  // namespace tarnwick::commands
