// The dispatcher's permission rules and the event channel, called directly
// with the peer's locality handed in.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <boost/asio/thread_pool.hpp>

#include "commands/command.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

namespace net = boost::asio;

// Runs one dispatch on a private io_context with no pool and no event channel. args must be valid
// JSON, since the parsed document is dereferenced directly.
CommandResult run(std::shared_ptr<StationState> state, bool is_local, const std::string& cmd,
                  const std::string& args = "{}") {
  net::io_context ioc;
  auto doc = json::parse_document(args);
  auto future = net::co_spawn(
      ioc, dispatch(CommandContext{state, is_local, nullptr, nullptr}, cmd, *doc), net::use_future);
  ioc.run();
  return future.get();
}

const std::string remote_commanding =
    "remote commanding is disabled -- enable \"Allow Remote Commanding\" in the Tarnwick window "
    "running on the station machine, or connect from that machine itself";
const std::string local_only =
    "this setting can only be changed from the Tarnwick window running on the station machine "
    "itself";

// A duplicate name would make the set smaller than the table, so the two size checks together
// catch it.
TEST(Dispatch, TheTableHasSeventyNineNamesInThreeClasses) {
  std::map<CommandClass, int> counts;
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    ++counts[spec.cls];
    names.insert(spec.name);
  }
  EXPECT_EQ(names.size(), 79u);
  EXPECT_EQ(command_table().size(), names.size()) << "a name is registered twice";
  // The protocol's 78 and get_pass_details, read-only.
  EXPECT_EQ(counts[CommandClass::read_only], 41);
  EXPECT_EQ(command_class("get_pass_details"), CommandClass::read_only);
  EXPECT_EQ(counts[CommandClass::local_only], 2);
  EXPECT_EQ(counts[CommandClass::state_changing], 36);
  // get_drive_state is state_changing even though its name reads like a query.
  EXPECT_EQ(command_class("get_drive_state"), CommandClass::state_changing);
  // Lookup is case-sensitive.
  EXPECT_EQ(command_class("GET_PASSES"), std::nullopt);
}

TEST(Dispatch, RemotePeersFollowThePermissionRules) {
  auto state = std::make_shared<StationState>();
  struct Case {
    bool remote_commanding;
    const char* cmd;
    std::string error;  // empty: allowed past the permission check
  };
  // With remote commanding off, a remote peer may run only read-only commands; even an unknown
  // name is refused by the permission check before it is found unknown. Local-only settings are
  // refused to remote peers whatever the flag says.
  const Case cases[] = {
      {false, "core_version", ""},
      {false, "get_drive_state", remote_commanding},
      {false, "set_ground_station", remote_commanding},
      {false, "no_such_command", remote_commanding},
      {false, "set_remote_view_allowed", local_only},
      {true, "set_remote_view_allowed", local_only},
      {true, "set_remote_command_allowed", local_only},
      {true, "no_such_command", "unknown command: no_such_command"},
  };
  for (const auto& c : cases) {
    state->set_remote_command_allowed(c.remote_commanding);
    auto r = run(state, false, c.cmd);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.cmd;
    } else {
      ASSERT_FALSE(r) << c.cmd;
      EXPECT_EQ(r.error(), c.error) << c.cmd;
    }
  }
  // The remote view flag opens only the HTTP gate.
  state->set_remote_command_allowed(false);
  state->set_remote_view_allowed(true);
  // Allowing remote view still leaves state-changing commands refused to remote peers.
  EXPECT_EQ(run(state, false, "set_ground_station").error(), remote_commanding);
  // A local peer is never stopped by a permission rule.
  EXPECT_EQ(run(state, true, "no_such_command").error(), "unknown command: no_such_command");
  EXPECT_EQ(*run(state, false, "core_version"), "0.3.2");
}

TEST(Dispatch, TheTableIsTheRegistrations) {
  for (const auto& spec : command_table()) {
    EXPECT_EQ(command_class(spec.name), spec.cls) << spec.name;
  }
}

TEST(Dispatch, PreconditionArgumentsAndHandlerRunInThatOrder) {
  auto state = std::make_shared<StationState>();
  struct Case {
    DriveState drive;
    const char* cmd;
    std::string args;
    std::string error;  // empty: answered
  };
  const std::string estop =
      "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first";
  // The cases show the order. A disabled drive refuses positioner_enable before its missing axis
  // is reported; arguments are read before the connection is checked; a command without arguments
  // accepts even a non-object.
  const Case cases[] = {
      // A command without arguments never looks at them.
      {DriveState::standby, "core_version", "5", ""},
      {DriveState::standby, "set_radio_offset", R"({"txTrimHz":1})",
       "bad arguments: missing field `passbandOffsetHz`"},
      {DriveState::standby, "set_radio_offset", "[]",
       "bad arguments: invalid type: sequence, expected a map"},
      {DriveState::disabled, "positioner_enable", "{}", estop},
      {DriveState::standby, "positioner_enable", "{}", "bad arguments: missing field `axis`"},
      {DriveState::standby, "positioner_enable", R"({"axis":"az"})", "not connected"},
  };
  for (const auto& c : cases) {
    state->drive_state().set(c.drive);
    auto r = run(state, true, c.cmd, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.cmd << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.cmd;
      EXPECT_EQ(r.error(), c.error) << c.cmd << " " << c.args;
    }
  }
}

struct Twice {
  std::int64_t n = 0;
};
// A wrong type for n yields an error with the field name prefixed, as the last call in the adapter
// test shows.
Twice read_twice(json::RecordReader& r) {
  return {r.required<std::int64_t>("n")};
}
struct Answer {
  std::int64_t value = 0;
  bool on_pool = false;
};
json::Json to_json(const Answer& a) {
  return {{"on_pool", a.on_pool}, {"value", a.value}};
}
// True only while the test's io_context runs on this thread, so a handler that sees false ran on
// another thread, the pool's.
thread_local bool on_runtime_thread = false;
net::awaitable<Result<Answer>> twice(const CommandContext&, const Twice& a) {
  if (a.n < 0) {
    co_return fail("negative");
  }
  // Doubles n and reports on_pool as true when it ran off the runtime thread.
  co_return Answer{2 * a.n, !on_runtime_thread};
}

TEST(CommandAdapter, ReadsRunsWhereRegisteredAndAnswersTheWireForm) {
  CommandList list;
  add(list, CommandDef{
                .name = "twice",
                .read = read_twice,
                .handler = twice,
            });
  add(list, CommandDef{
                .name = "twice_on_pool",
                .read = read_twice,
                .runs = Runs::on_blocking_pool,
                .handler = twice,
            });
  net::thread_pool pool(1);
  auto state = std::make_shared<StationState>();
  auto call = [&](const Command& c, const std::string& args) {
    net::io_context ioc;
    auto doc = json::parse_document(args);
    // A one-thread pool is handed in so that Runs::on_blocking_pool has somewhere to run.
    const CommandContext ctx{state, true, &pool, nullptr};
    auto future = net::co_spawn(ioc, c.run(ctx, *doc), net::use_future);
    // Set after co_spawn: the handler only starts once run() does.
    on_runtime_thread = true;
    ioc.run();
    on_runtime_thread = false;
    return future.get();
  };
  EXPECT_EQ(call(list[0], R"({"n":21})"), (json::Json{{"on_pool", false}, {"value", 42}}));
  EXPECT_EQ(call(list[1], R"({"n":21})"), (json::Json{{"on_pool", true}, {"value", 42}}));
  EXPECT_EQ(call(list[1], R"({"n":-1})").error(), "negative");
  EXPECT_EQ(call(list[1], R"({"n":"x"})").error(),
            "bad arguments: n: invalid type: string \"x\", expected i64");
}

// Receives n events in turn and reads each payload as an int from the event's JSON text.
net::awaitable<void> receive_n(std::shared_ptr<EventSubscription> sub, int n,
                               std::vector<int>& seen) {
  for (int i = 0; i < n; ++i) {
    auto ev = co_await sub->receive();
    seen.push_back(json::Json::parse(*ev->text)["payload"].get<int>());
  }
}

TEST(EventChannel, ALaggingReceiverKeepsTheNewest256InOrder) {
  net::io_context ioc;
  auto channel = std::make_shared<EventChannel>();
  auto early = channel->subscribe(ioc.get_executor());
  channel->publish("before", 0);  // published before `late` subscribed
  auto late = channel->subscribe(ioc.get_executor());
  for (int i = 1; i <= 300; ++i) {
    channel->publish("e", i);
  }
  auto drain = [&](std::shared_ptr<EventSubscription> sub) {
    std::vector<int> seen;
    net::co_spawn(ioc, receive_n(sub, 256, seen), net::detached);
    ioc.restart();
    ioc.run();
    return seen;
  };
  // Both end with payloads 45 to 300. For early, 301 events minus 256 kept drops 0 to 44; for
  // late, 300 events minus 256 drops 1 to 44.
  for (auto sub : {early, late}) {
    auto seen = drain(sub);
    ASSERT_EQ(seen.size(), 256u);
    EXPECT_EQ(seen.front(), 45);  // 301 events were kept as the last 256
    EXPECT_EQ(seen.back(), 300);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
  // Publishing with no receiver at all is fine.
  EventChannel lonely;
  // Works on a plain object as well, not only through a shared pointer.
  lonely.publish("nobody", nullptr);
}

}  // namespace
}  // namespace tarnwick::testing
