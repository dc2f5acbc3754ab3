#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/environment.hpp"
#include "app/motion_options.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "state/station_state.hpp"

namespace tarnwick {

enum class CommandClass { read_only, local_only, state_changing };

// The class of a command name of the protocol, or nothing for a name that
// is not part of it.
std::optional<CommandClass> command_class(std::string_view cmd);

// Every command name of the protocol, with its class, in the order the
// command families register them.
struct CommandSpec {
  std::string_view name;
  CommandClass cls;
};
std::span<const CommandSpec> command_table();

using CommandResult = Result<json::Json>;

// What a command runs against.
struct CommandContext {
  std::shared_ptr<StationState> state;
  bool is_local = false;
  // Where blocking file work and long computations run, off the threads
  // that serve sockets.
  boost::asio::thread_pool* blocking = nullptr;
  // Test servers shorten or simulate these; null means the defaults.
  std::shared_ptr<const MotionOptions> motion;
  // Where a Brantle is searched for; empty when the station has no
  // Bluetooth LE central.
  CentralSource central{};
  // What an element refresh runs with; empty means the defaults.
  RefreshOptionsSource refresh{};

  RefreshOptions refresh_options() const { return refresh ? refresh() : RefreshOptions{}; }
  const MotionOptions& motion_options() const {
    static const MotionOptions defaults;
    return motion ? *motion : defaults;
  }
};

// Decides whether the client may run `cmd`, finds it, reads its arguments
// and runs it. `args` is the request's arguments (an empty object when the
// request had none), with the duplicated members found while parsing it.
boost::asio::awaitable<CommandResult> dispatch(CommandContext ctx, std::string_view cmd,
                                               const json::Document& args);

}  // namespace tarnwick
