#pragma once

// One registration per command: its name, its class, how its argument record
// is read, where its handler runs, and the handler. The adapter below reads
// the arguments, runs the handler and turns its answer into the wire form;
// the dispatcher's class table is made from the same registrations.

#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/tasks.hpp"
#include "commands/dispatch.hpp"

namespace tarnwick {

// The argument record of a command that takes none: its arguments are not
// looked at.
struct NoArgs {};

// The answer of a command that answers null.
struct Done {};

inline Result<Done> done(const Status& s) {
  if (!s) {
    return fail(s.error());
  }
  return Done{};
}

// Where a handler runs: on the runtime beside the sockets, or on the
// blocking pool (file work and long computations).
enum class Runs { on_runtime, on_blocking_pool };

template <class Args, class T>
struct CommandDef {
  std::string_view name;
  CommandClass cls = CommandClass::read_only;
  // Reads the argument record; a fault left in the reader answers
  // "bad arguments: ...". Not given for NoArgs.
  Args (*read)(json::RecordReader&) = nullptr;
  Runs runs = Runs::on_runtime;
  boost::asio::awaitable<Result<T>> (*handler)(const CommandContext&, const Args&) = nullptr;
  // A refusal checked before the arguments are read (the E-STOP), or none.
  Status (*precondition)(const CommandContext&) = nullptr;
};

// A registered command, its types erased for the dispatcher.
struct Command {
  std::string_view name;
  CommandClass cls;
  std::function<boost::asio::awaitable<CommandResult>(const CommandContext&, const json::Document&)>
      run;
};

using CommandList = std::vector<Command>;

// Runs `work` on the blocking pool (inline when there is none) and resumes
// the caller with its result.
template <class T>
boost::asio::awaitable<T> run_blocking(const CommandContext& ctx, boost::asio::awaitable<T> work) {
  return run_on_pool(ctx.blocking, std::move(work));
}

// Runs the plain function `fn` on the blocking pool, for a handler that does
// most of its work on the runtime. Pass a named lambda: g++ 12 may destroy a
// capturing temporary inside a co_await expression twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking_call(const CommandContext& ctx,
                                                               const F& fn) {
  return run_on_pool(ctx.blocking, fn);
}

// Reads a command's argument record; a fault becomes "bad arguments: ...".
template <class Read>
auto read_args(const json::Document& args, Read read)
    -> Result<decltype(read(std::declval<json::RecordReader&>()))> {
  json::RecordReader reader(args);
  auto value = read(reader);
  if (!reader.ok()) {
    return fail("bad arguments: " + reader.error());
  }
  return value;
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
concept has_wire_record = requires(const T& v) {
  to_json(v);
};

template <class T>
concept record_list = is_vector<T>::value && has_wire_record<typename T::value_type>;

}  // namespace detail

// An answer in its wire form: records through their `to_json`, which the
// wire's sorted object type takes over; absent values and Done as null;
// plain values as they are.
template <class T>
json::Json wire_form(const T& value) {
  if constexpr (std::is_same_v<T, Done>) {
    return json::Json(nullptr);
  } else if constexpr (std::is_same_v<T, json::Json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? wire_form(*value) : json::Json(nullptr);
  } else if constexpr (detail::record_list<T>) {
    json::Json out = json::Json::array();
    for (const auto& item : value) {
      out.push_back(wire_form(item));
    }
    return out;
  } else if constexpr (detail::has_wire_record<T>) {
    return json::Json(to_json(value));
  } else {
    return json::Json(value);
  }
}

namespace detail {

// Precondition, arguments, handler (on the pool when registered so), wire
// form: in this order for every command.
template <class Args, class T>
boost::asio::awaitable<CommandResult> run_command(CommandDef<Args, T> def,
                                                  const CommandContext& ctx,
                                                  const json::Document& doc) {
  if (def.precondition != nullptr) {
    if (auto allowed = def.precondition(ctx); !allowed) {
      co_return fail(allowed.error());
    }
  }
  Result<Args> args = Args{};
  if constexpr (!std::is_same_v<Args, NoArgs>) {
    args = read_args(doc, def.read);
    if (!args) {
      co_return fail(args.error());
    }
  }
  auto work = def.handler(ctx, *args);
  Result<T> answer;
  if (def.runs == Runs::on_blocking_pool) {
    answer = co_await run_blocking(ctx, std::move(work));
  } else {
    answer = co_await std::move(work);
  }
  if (!answer) {
    co_return fail(answer.error());
  }
  co_return wire_form(*answer);
}

}  // namespace detail

// Adds one command to `list`.
template <class Args, class T>
void add(CommandList& list, CommandDef<Args, T> def) {
  list.push_back(
      Command{def.name, def.cls, [def](const CommandContext& ctx, const json::Document& doc) {
                return detail::run_command(def, ctx, doc);
              }});
}

}  // namespace tarnwick
