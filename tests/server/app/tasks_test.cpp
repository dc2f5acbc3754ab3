/*
 * Checks two helpers: run_on_pool, which runs a callable on a thread pool and resumes the
 * coroutine on its own executor with the result, or runs it inline when the pool is null; and
 * spawn_logged, which starts a coroutine and logs any exception that escapes it under a logger
 * name and a context text. Each test runs one io_context on the test thread, so the test thread's
 * id stands for the caller's executor.
 */
#include "app/tasks.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/log.hpp"

namespace tarnwick {
namespace {

namespace net = boost::asio;

// Both cases share one io_context. With the two-thread pool, the int and void callables must run
// off the caller's thread; with a null pool, they must run on it.
TEST(RunOnPool, RunsOnThePoolAndResumesWithTheResultOrRunsInlineWithoutOne) {
  net::thread_pool pool(2);
  net::io_context ioc;
  const auto caller = std::this_thread::get_id();
  struct Case {
    net::thread_pool* pool;
    bool on_caller_thread;
  };
  for (const Case c : {Case{&pool, false}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.pool ? "pool" : "no pool");
    std::thread::id ran_on;
    std::thread::id void_ran_on;
    auto task = [&]() -> net::awaitable<int> {
      const int value = co_await run_on_pool(c.pool, [&] {
        ran_on = std::this_thread::get_id();
        return 42;
      });
      co_await run_on_pool(c.pool, [&] { void_ran_on = std::this_thread::get_id(); });
      // Resumed on the caller's executor, not the pool's.
      EXPECT_EQ(std::this_thread::get_id(), caller);
      co_return value;
    };
    auto result = net::co_spawn(ioc, task(), net::use_future);
    // The first run leaves the io_context stopped once it runs out of work; without restart the
    // second case's coroutine would never run and result.get() would not return.
    ioc.restart();
    ioc.run();
    EXPECT_EQ(result.get(), 42);
    EXPECT_EQ(ran_on == caller, c.on_caller_thread);
    EXPECT_EQ(void_ran_on == caller, c.on_caller_thread);
  }
}

TEST(SpawnLogged, AFaultThatEscapesIsLoggedWithWhatFailed) {
  // The ring buffer captures up to eight formatted lines. The pattern keeps only level, logger
  // name and message, separated by bars, so the expected line can be matched exactly.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l|%n|%v");
  auto logger = logger_for("tarnwick_test::tasks");
  logger->sinks().push_back(sink);

  net::io_context ioc;
  bool finished = false;
  auto fails = []() -> net::awaitable<void> {
    throw std::runtime_error("the socket went away");
    co_return;
  };
  auto ends = [&]() -> net::awaitable<void> {
    finished = true;
    co_return;
  };
  // Both coroutines are spawned before run. The exception in the first must not stop the second
  // from finishing, and only the first leaves a log line, of the form "context: what()".
  spawn_logged(ioc.get_executor(), fails(), "tarnwick_test::tasks", "connection failed");
  spawn_logged(ioc.get_executor(), ends(), "tarnwick_test::tasks", "should not appear");
  ioc.run();

  EXPECT_TRUE(finished);
  EXPECT_EQ(sink->last_formatted(),
            std::vector<std::string>{
                "error|tarnwick_test::tasks|connection failed: the socket went away\n"});
  // Removes the sink pushed above, leaving the logger's sinks as they were before the test.
  logger->sinks().pop_back();
}

}  // namespace
}  // namespace tarnwick
