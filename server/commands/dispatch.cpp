/*
 * Builds the command registry once from every family's registrations and answers three things from
 * it: a name's class, the full name and class table, and the running of a request. dispatch
 * applies the access rules before anything else. A remote client is refused a local_only command
 * outright. With remote commanding off, a remote client may run only read_only commands. A local
 * client skips both checks. Only a request that passes reaches the command's own run, which reads
 * the arguments and calls the handler.
 */
#include "commands/dispatch.hpp"

#include <unordered_map>
#include <vector>

#include "commands/families.hpp"

namespace tarnwick {

namespace net = boost::asio;

namespace {

constexpr std::string_view local_only_message =
    "this setting can only be changed from the Tarnwick window running on the station machine "
    "itself";
constexpr std::string_view remote_commanding_message =
    "remote commanding is disabled -- enable \"Allow Remote Commanding\" in the Tarnwick window "
    "running on the station machine, or connect from that machine itself";

// Every registered command, its class table and its lookup by name, made
// once from the families' registrations.
struct Registry {
  CommandList commands;
  std::vector<CommandSpec> table;
  std::unordered_map<std::string_view, std::size_t> by_name;  // index in `commands`
};

const Registry& registry() {
  // The registry is built on first use. A function-local static is initialized once, even when
  // several threads reach it first.
  static const Registry r = [] {
    Registry made;
    commands::add_all_families(made.commands);
    for (std::size_t i = 0; i < made.commands.size(); ++i) {
      const Command& c = made.commands[i];
      // The table gets one entry for every registration, a repeated name included, so its order
      // and length follow the families' registrations exactly.
      made.table.push_back(CommandSpec{c.name, c.cls});
      // A name registered twice keeps its first registration; the
      // dispatcher's tests refuse such a list.
      made.by_name.emplace(c.name, i);
    }
    return made;
  }();
  return r;
}

const Command* find_command(std::string_view cmd) {
  const Registry& r = registry();
  auto it = r.by_name.find(cmd);
  // The pointer is into the static registry's list, which is never changed after it is built, so
  // it stays valid for the program's life.
  return it == r.by_name.end() ? nullptr : &r.commands[it->second];
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return registry().table;
}

std::optional<CommandClass> command_class(std::string_view cmd) {
  if (const Command* c = find_command(cmd)) {
    return c->cls;
  }
  return std::nullopt;
}

net::awaitable<CommandResult> dispatch(CommandContext ctx, std::string_view cmd,
                                       const json::Document& args) {
  const Command* command = find_command(cmd);
  // With remote commanding off, an unknown name from a remote client gets the remote-commanding
  // message, not "unknown command". A remote read_only command such as get_passes passes even
  // then, and a local_only one is refused even with remote commanding on.
  if (!ctx.is_local) {
    if (command != nullptr && command->cls == CommandClass::local_only) {
      co_return fail(std::string(local_only_message));
    }
    if (!ctx.state->remote_command_allowed() &&
        (command == nullptr || command->cls != CommandClass::read_only)) {
      co_return fail(std::string(remote_commanding_message));
    }
  }
  if (command == nullptr) {
    co_return fail("unknown command: " + std::string(cmd));
  }
  co_return co_await command->run(ctx, args);
}

}  // namespace tarnwick
