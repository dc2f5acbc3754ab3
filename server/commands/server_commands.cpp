// The server itself: its version and build facts, and its log file.

#include "commands/build_info.hpp"
#include "commands/families.hpp"
#include "logging/log_reader.hpp"
#include "logging/setup.hpp"

namespace tarnwick {

// Builds the four-key object sent for a BuildInfo, with keys in alphabetical order.
json::Json to_json(const BuildInfo& b) {
  return json::Json{{"build_time", b.build_time},
                    {"git_dirty", b.git_dirty},
                    {"git_hash", b.git_hash},
                    {"version", b.version}};
}

namespace commands {

namespace net = boost::asio;

namespace {

constexpr auto R = CommandClass::read_only;

net::awaitable<Result<std::string>> core_version(const CommandContext&, const NoArgs&) {
  // Replies with only the version string out of the build facts.
  co_return build_info().version;
}

net::awaitable<Result<BuildInfo>> get_build_info(const CommandContext&, const NoArgs&) {
  co_return build_info();
}

net::awaitable<Result<std::string>> get_log_path(const CommandContext&, const NoArgs&) {
  co_return log_file_path();
}

struct RecentLinesArgs {
  // Matches the reader's default, so an unread limit and an absent one both mean 30.
  std::uint64_t limit = 30;
};

RecentLinesArgs read_recent_lines_args(json::RecordReader& r) {
  // An absent limit reads as 30.
  return {r.optional_or<std::uint64_t>("limit", 30)};
}

net::awaitable<Result<std::vector<LogLine>>> get_recent_log_lines(const CommandContext&,
                                                                  const RecentLinesArgs& args) {
  // The limit is narrowed to size_t here. The registration runs this on the blocking pool because
  // it reads the log file.
  co_return recent_log_lines(static_cast<std::size_t>(args.limit));
}

}  // namespace

// Every server command is read-only, and only the log-lines read runs on the blocking pool.
void add_server_commands(CommandList& list) {
  add(list, CommandDef{
                .name = "core_version",
                .cls = R,
                .handler = core_version,
            });
  add(list, CommandDef{
                .name = "get_build_info",
                .cls = R,
                .handler = get_build_info,
            });
  add(list, CommandDef{
                .name = "get_log_path",
                .cls = R,
                .handler = get_log_path,
            });
  add(list, CommandDef{
                .name = "get_recent_log_lines",
                .cls = R,
                .read = read_recent_lines_args,
                .runs = Runs::on_blocking_pool,
                .handler = get_recent_log_lines,
            });
}

}  // namespace commands
}  // namespace tarnwick
