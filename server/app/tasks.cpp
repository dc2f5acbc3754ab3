#include "app/tasks.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"

namespace tarnwick {

namespace net = boost::asio;

struct TaskHandle::State {
  std::stop_source stop;
  std::mutex mutex;
  bool finished = false;
  std::vector<std::function<void()>> joiners;

  void finish() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(mutex);
      finished = true;
      waiting.swap(joiners);
    }
    for (auto& resume : waiting) {
      resume();
    }
  }
};

void TaskHandle::abort() const {
  if (state_) {
    state_->stop.request_stop();
  }
}

bool TaskHandle::finished() const {
  if (!state_) {
    return true;
  }
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

net::awaitable<void> TaskHandle::join() const {
  if (!state_) {
    co_return;
  }
  auto state = state_;
  // A named initiation: g++ 12 may destroy a temporary inside a co_await
  // expression twice, and this one holds a reference count.
  auto initiation = [state](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    std::function<void()> resume = [shared] {
      auto ex = net::get_associated_executor(*shared);
      net::post(ex, std::move(*shared));
    };
    std::unique_lock lock(state->mutex);
    if (!state->finished) {
      state->joiners.push_back(std::move(resume));
      return;
    }
    lock.unlock();
    resume();
  };
  co_await net::async_initiate<const net::use_awaitable_t<>&, void()>(initiation,
                                                                      net::use_awaitable);
}

namespace {

// `body` and `cleanup` are parameters, so what they capture lives in this
// frame for as long as they run.
// The task's parts sit in one record that the frame owns: g++ 12 may
// destroy a temporary inside a co_await expression twice, so the frame gets
// a single pointer and every awaitable is a named local.
struct TaskParts {
  std::shared_ptr<TaskHandle::State> state;
  std::string name;
  TaskBody body;
  TaskCleanup cleanup;
};

net::awaitable<void> run_task(std::shared_ptr<TaskParts> parts) {
  auto& state = parts->state;
  auto& name = parts->name;
  auto& cleanup = parts->cleanup;
  const std::stop_token token = state->stop.get_token();
  try {
    auto work = parts->body(token);
    co_await std::move(work);
  } catch (const std::exception& e) {
    logger_for("tarnwick_server")->error("task {} failed: {}", name, e.what());
  }
  if (cleanup) {
    try {
      auto work = cleanup();
      co_await std::move(work);
    } catch (const std::exception& e) {
      logger_for("tarnwick_server")->error("clean-up of task {} failed: {}", name, e.what());
    }
  }
  state->finish();
}

}  // namespace

void spawn_logged(net::any_io_executor executor, net::awaitable<void> task, std::string_view logger,
                  std::string what) {
  net::co_spawn(executor, std::move(task),
                [logger = std::string(logger), what = std::move(what)](std::exception_ptr e) {
                  if (e) {
                    try {
                      std::rethrow_exception(e);
                    } catch (const std::exception& ex) {
                      logger_for(logger)->error("{}: {}", what, ex.what());
                    }
                  }
                });
}

TaskHandle spawn_abortable(net::any_io_executor executor, std::string name, TaskBody body,
                           TaskCleanup cleanup) {
  auto state = std::make_shared<TaskHandle::State>();
  auto parts = std::make_shared<TaskParts>(
      TaskParts{state, std::move(name), std::move(body), std::move(cleanup)});
  auto task = run_task(std::move(parts));
  net::co_spawn(executor, std::move(task), net::detached);
  return TaskHandle(state);
}

}  // namespace tarnwick
