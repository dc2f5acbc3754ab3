/*
 * Gives radio tests an io_context served by two threads and a log sink on the radio activity
 * logger. Tests block on a coroutine with run, or use start to get a future so they can act on the
 * simulator while an operation is still waiting. activity() drains the captured message text
 * between steps. body_text turns a sent CI-V frame into spaced hex so whole frame sequences can be
 * compared as strings.
 */
#pragma once

// Drives the radio code on a two-thread runtime, as the server does, and
// collects the radio's activity lines.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "radio/civ_codec.hpp"
#include "support/run_on.hpp"

namespace tarnwick::testing {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // sink_it_ runs while base_sink holds this same mutex, so locking it here keeps take from racing
  // a log call. Each call returns only the lines logged since the previous call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Keeps only the message payload, without level or timestamp, so tests compare exact text.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class RadioFixture : public ::testing::Test {
 protected:
  // The sink is attached before the threads start. The work guard keeps ioc_.run() from returning
  // while no work is queued.
  RadioFixture() {
    set_debug_logging(true);
    logger_for(radio_target)->sinks().push_back(sink_);
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
  }

  // The sink is detached and debug logging switched off before the runtime stops. stop then ends
  // run() in both threads so the joins return.
  ~RadioFixture() override {
    std::erase(logger_for(radio_target)->sinks(), sink_);
    set_debug_logging(false);
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return tarnwick::testing::run_on(ioc_, std::move(op));
  }

  // Returns at once. The future becomes ready when the operation completes, so a test can unplug
  // or fault the simulator while the operation is pending.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> op) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(
        ioc_,
        [promise, op = std::move(op)]() mutable -> boost::asio::awaitable<void> {
          promise->set_value(co_await std::move(op));
        },
        boost::asio::detached);
    return future;
  }

  // Overload for void operations; with use_future, get() blocks until the coroutine ends and
  // rethrows any exception it raised.
  void run(boost::asio::awaitable<void> op) {
    boost::asio::co_spawn(ioc_, std::move(op), boost::asio::use_future).get();
  }

  std::vector<std::string> activity() { return sink_->take(); }

  static constexpr const char* radio_target = "tarnwick::activity::radio";
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
};

// A CI-V frame's command, sub-command and data as "07 D1", without the
// preamble, addresses and end byte.
inline std::string body_text(const civ::Bytes& frame) {
  std::string out;
  // Starts one byte before civ::header_size and stops before the frame's final byte, the end
  // marker.
  for (std::size_t i = civ::header_size - 1; i + 1 < frame.size(); ++i) {
    // One space between bytes, each padded to two uppercase hex digits, so a byte of 7 prints as
    // 07.
    out += fmt::format("{}{:02X}", out.empty() ? "" : " ", frame[i]);
  }
  return out;
}

}  // namespace tarnwick::testing
