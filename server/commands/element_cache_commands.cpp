// The element cache: what it holds, and its refresh from CelesTrak.

#include "commands/families.hpp"
#include "orbits/refresh.hpp"
#include "orbits/tle_cache.hpp"
#include "state/events.hpp"
#include "wire/orbits_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;

namespace {

// Short aliases for the class and pool values used in the registrations at the end of the file.
constexpr auto R = CommandClass::read_only;
constexpr auto S = CommandClass::state_changing;
constexpr auto pool = Runs::on_blocking_pool;

net::awaitable<Result<std::optional<TleCacheInfo>>> get_tle_cache_info(const CommandContext&,
                                                                       const NoArgs&) {
  co_return tle_cache_info();
}

// Every refresh publishes TleCacheRefreshing first and then exactly one of TleCacheRefreshFailed
// or TleCacheRefreshed. Subscribers therefore always see an end to a refresh they saw start.
// refresh_elements is a plain blocking call, which is why the command is registered on the
// blocking pool.
net::awaitable<Result<TleCacheInfo>> refresh_tle_cache(const CommandContext& ctx, const NoArgs&) {
  ctx.state->publish(TleCacheRefreshing{});
  auto cache = refresh_elements(ctx.refresh_options());
  if (!cache) {
    ctx.state->publish(TleCacheRefreshFailed{cache.error()});
    co_return fail(cache.error());
  }
  // The element count is widened to a fixed 64-bit width for the info that is published and
  // returned.
  const TleCacheInfo info{cache->fetched_at, static_cast<std::uint64_t>(cache->elements.size())};
  ctx.state->publish(TleCacheRefreshed{info});
  co_return info;
}

}  // namespace

void add_element_cache_commands(CommandList& list) {
  add(list, CommandDef{
                .name = "get_tle_cache_info",
                .cls = R,
                .runs = pool,
                .handler = get_tle_cache_info,
            });
  add(list, CommandDef{
                .name = "refresh_tle_cache",
                .cls = S,
                .runs = pool,
                .handler = refresh_tle_cache,
            });
}

}  // namespace tarnwick::commands
