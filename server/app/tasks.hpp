#pragma once

// The task toolkit. Work that blocks (files, long computations) runs on the
// blocking pool with `run_on_pool`; a task started and left to run logs a
// fault that escapes it through `spawn_logged`; a task that outlives the
// request that started it (track sessions) is `spawn_abortable`: a handle
// that asks the task to end, and a clean-up that runs however the task ends,
// also when it is aborted.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick {

namespace tasks_detail {

// `f` is a parameter, so it lives in the coroutine's frame while it runs.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call(F f) {
  co_return f();
}

}  // namespace tasks_detail

// Runs `f` on `pool` and resumes the caller with its result; inline when
// there is no pool (tests that run commands without one).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_pool(boost::asio::thread_pool* pool, F f) {
  if (pool == nullptr) {
    co_return f();
  }
  // Named locals rather than temporaries inside the co_await: g++ 12 may
  // destroy such temporaries twice.
  auto work = tasks_detail::call(std::move(f));
  auto executor = pool->get_executor();
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_await boost::asio::co_spawn(executor, std::move(work), boost::asio::use_awaitable);
  } else {
    auto result =
        co_await boost::asio::co_spawn(executor, std::move(work), boost::asio::use_awaitable);
    co_return result;
  }
}

// Runs the coroutine `work` on `pool` and resumes the caller with its
// result; inline when there is no pool.
template <class T>
boost::asio::awaitable<T> run_on_pool(boost::asio::thread_pool* pool,
                                      boost::asio::awaitable<T> work) {
  if (pool == nullptr) {
    auto result = co_await std::move(work);
    co_return result;
  }
  // Named locals rather than temporaries inside the co_await: g++ 12 may
  // destroy such temporaries twice.
  auto spawned =
      boost::asio::co_spawn(pool->get_executor(), std::move(work), boost::asio::use_awaitable);
  auto result = co_await std::move(spawned);
  co_return result;
}

// A function that posts work to `pool`: how a computation in core/ that
// shares its work out runs its shares on the pool it is already on instead
// of starting threads (`PassSearchOptions::post_share`).
inline std::function<void(std::function<void()>)> post_to(boost::asio::thread_pool& pool) {
  return [&pool](std::function<void()> work) { boost::asio::post(pool, std::move(work)); };
}

// Starts `task` on `executor` and lets it run. A fault that escapes it is
// logged on the logger named `logger` as "<what>: <the fault's text>".
void spawn_logged(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                  std::string_view logger, std::string what);

// The body receives a stop token: an abort requests it, and the body's
// waits watch it, so the body ends at its next wait. A device exchange under
// way is finished first rather than torn in half.
using TaskBody = std::function<boost::asio::awaitable<void>(std::stop_token)>;
using TaskCleanup = std::function<boost::asio::awaitable<void>()>;

class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to end; returns at once.
  void abort() const;
  bool finished() const;
  // Resumes once the body and its clean-up have both ended.
  boost::asio::awaitable<void> join() const;

  bool valid() const { return state_ != nullptr; }

  struct State;  // shared by the handle and the running task

 private:
  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  friend TaskHandle spawn_abortable(boost::asio::any_io_executor, std::string, TaskBody,
                                    TaskCleanup);

  std::shared_ptr<State> state_;
};

// Runs `body` and then `cleanup` as one task on `executor`. A fault that
// escapes either is logged with `name`; the clean-up still runs after a
// faulty body.
TaskHandle spawn_abortable(boost::asio::any_io_executor executor, std::string name, TaskBody body,
                           TaskCleanup cleanup = {});

}  // namespace tarnwick
