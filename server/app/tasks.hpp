#pragma once

// Tasks that outlive the request that started them (track sessions): a
// handle that asks the task to end, and a clean-up that runs however the
// task ends, also when it is aborted.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tarnwick {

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
