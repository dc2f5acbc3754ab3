// The G-5500 driver end to end against the simulated controller on a
// pseudo-terminal.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "gs232b_simulator.hpp"
#include "positioner/positioner.hpp"
#include "support/run_on.hpp"

namespace tarnwick {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// Appended to every probe-failure message in these tests. It follows the controller's own error,
// after "got no response from a rotor controller:".
const std::string no_response_advice =
    " (check the controller is powered on and the port/baud in Station Setup are right)";

// Collects the payloads written to a logger so that a test can assert on the exact activity lines.
// base_sink takes its mutex around sink_it_, and take holds the same mutex, so the logging threads
// and the test thread do not race.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Swapping in an empty vector both returns the lines and drains them, so each take sees only
    // lines logged since the previous one.
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Starts one GS-232B simulator per test behind a symlink in a temporary directory, and runs ioc_
// on two threads for the drivers' coroutines. The work guard keeps run() from returning while no
// work is queued.
class G5500Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id makes the directory unique, so concurrent test processes do not share a link
    // path.
    dir_ =
        std::filesystem::temp_directory_path() / ("tarnwick-g5500-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The simulator starts at azimuth 123 and elevation 45, and many tests below expect exactly
    // these readings.
    auto sim = sim::Gs232bSimulator::start(
        {.link_path = (dir_ / "ttyGS232B").string(), .az_deg = 123, .el_deg = 45});
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::move(*sim);
    // Two threads, as the server runs its runtime on several.
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
  }

  // The work guard is dropped and the threads are joined before the simulator is destroyed. This
  // way no coroutine is still using the port when its other end goes away. Removing the directory
  // ignores errors, so a failed test still tears down.
  void TearDown() override {
    set_debug_logging(false);
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
    sim_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  template <class T>
  T run(net::awaitable<T> op) {
    return tarnwick::testing::run_on(ioc_, std::move(op));
  }

  // Unlike run, this returns at once. The value reaches the caller through the promise, so a test
  // can act on the simulator while an exchange is still waiting. The future that co_spawn returns
  // is discarded.
  template <class T>
  std::future<T> start(net::awaitable<T> op) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    net::co_spawn(
        ioc_,
        [promise, op = std::move(op)]() mutable -> net::awaitable<void> {
          promise->set_value(co_await std::move(op));
        },
        net::use_future);
    return future;
  }

  RotatorConfig config() const { return {RotatorKind::g5500, sim_->link_path(), 9600}; }

  // Clearing the simulator's received lines here means wire() shows only the traffic a test
  // causes. The C2 sent while connecting is not included.
  Positioner connect() {
    auto p = run(connect_positioner(config(), 15s));
    EXPECT_TRUE(p) << p.error();
    sim_->clear_received();
    return *p;
  }

  // Returns the text of every line the simulator has received since it was last cleared, in order
  // of arrival.
  std::vector<std::string> wire() const {
    std::vector<std::string> lines;
    for (const auto& line : sim_->received()) {
      lines.push_back(line.text);
    }
    return lines;
  }

  // Descriptors of this process open on the pseudo-terminal.
  int open_on_device() const {
    int count = 0;
    // Each entry in /proc/self/fd is a symlink to the open file, so a match with the simulator's
    // device path counts one descriptor on it. This is Linux-specific.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec).string() == sim_->device_path()) {
        ++count;
      }
    }
    return count;
  }

  // Polls every 10 ms, because the port is closed asynchronously on the io_context threads after
  // the last holder goes.
  bool port_closed_within(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (open_on_device() > 0) {
      if (Clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::filesystem::path dir_;
  std::unique_ptr<sim::Gs232bSimulator> sim_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
};

TEST_F(G5500Test, ConnectsAndReadsBothReplyForms) {
  // Both reply forms must give the same readings. Each pass connects afresh, and connect() clears
  // the wire, so the expectations cover one pass only. Each axis_status sends its own C2, and
  // disconnect sends nothing.
  for (const auto form : {sim::ReplyForm::az_el, sim::ReplyForm::signed_digits}) {
    sim_->set_reply_form(form);
    const Positioner p = connect();
    EXPECT_EQ(p.kind(), RotatorKind::g5500);
    EXPECT_TRUE(run(p.is_connected()));
    EXPECT_EQ(*run(p.axis_status(Axis::az)), (AxisStatus{123, 0, true}));
    EXPECT_EQ(*run(p.axis_status(Axis::el)), (AxisStatus{45, 0, true}));
    EXPECT_THAT(wire(), ElementsAre("C2", "C2"));
    EXPECT_TRUE(run(p.disconnect()));
    EXPECT_THAT(wire(), ElementsAre("C2", "C2"));
  }
}

TEST_F(G5500Test, GotoStopAndGotoAxisOnTheWire) {
  const Positioner p = connect();
  // Moving one axis keeps the other at its last reading. Here that is azimuth 123 from the connect
  // probe. The requested 359.6 is rounded to 360 and is not wrapped to 0.
  EXPECT_EQ(*run(p.goto_axis(Axis::el, 30)), "W123 030");
  EXPECT_EQ(*run(p.goto_azel(359.6, 45.2)), "W360 045");
  EXPECT_EQ(*run(p.stop_axis(Axis::el)), "E");
  EXPECT_EQ(*run(p.stop_axis(Axis::az)), "A");
  // Sends return before the simulator has read them, so the test waits for all five lines before
  // comparing.
  ASSERT_TRUE(sim_->wait_for_received(5, 1s));  // sends do not wait for the controller
  EXPECT_THAT(wire(), ElementsAre("C2", "W123 030", "W360 045", "E", "A"));
}

TEST_F(G5500Test, UnsupportedOperationsFailWithoutWireTraffic) {
  const Positioner p = connect();
  struct Case {
    std::function<net::awaitable<Result<std::string>>()> op;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return p.enable_axis(Axis::az); }, "enable is not supported by this rotator (G5500)"},
      {[&] { return p.disable_axis(Axis::el); },
       "disable is not supported by this rotator (G5500)"},
      {[&] { return p.jog(Axis::az, 2.0); }, "jog is not supported by this rotator (G5500)"},
      {[&] { return p.set_jog_velocity(Axis::az, 2.0); },
       "set_jog_velocity is not supported by this rotator (G5500)"},
      {[&] { return p.home_axis(Axis::az, 0); }, "home is not supported by this rotator (G5500)"},
      {[&] { return p.firmware_version(); },
       "firmware version query is not supported by this rotator (G5500)"},
  };
  for (const auto& c : cases) {
    auto r = run(c.op());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // Gives any stray write time to reach the simulator, so that an empty wire really means nothing
  // was sent.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(wire(), IsEmpty());
}

TEST_F(G5500Test, ConnectFailures) {
  // Failures come in two stages. Opening the port fails for a missing path or a baud rate that is
  // not supported. The probe fails for a reply that cannot be parsed, and in that case the port
  // was opened and must be closed again.
  auto missing =
      run(connect_positioner({RotatorKind::g5500, (dir_ / "ttyNone").string(), 9600}, 15s));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to open serial port " + (dir_ / "ttyNone").string() +
                                 ": No such file or directory");

  auto bad_baud = run(connect_positioner({RotatorKind::g5500, sim_->link_path(), 12345}, 15s));
  ASSERT_FALSE(bad_baud);
  EXPECT_EQ(bad_baud.error(),
            "failed to open serial port " + sim_->link_path() + ": unsupported baud rate 12345");

  sim_->set_fault(sim::Fault::garbage);
  auto garbage = run(connect_positioner(config(), 15s));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(),
            "opened " + sim_->link_path() +
                " but got no response from a rotor controller: could not parse AZ/EL out of C2 "
                "reply: \"?>\\u{80}\xc3\xbf\"" +
                no_response_advice);
  EXPECT_TRUE(port_closed_within(1s));
}

// A silent controller makes the single C2 probe time out after about two seconds. It is not
// retried, and the port is closed afterwards.
TEST_F(G5500Test, SilentControllerFailsTheProbeAfterTwoSecondsAndThePortIsClosed) {
  sim_->set_fault(sim::Fault::silent);
  const auto t0 = Clock::now();
  auto p = run(connect_positioner(config(), 15s));
  const auto elapsed = Clock::now() - t0;
  ASSERT_FALSE(p);
  EXPECT_EQ(
      p.error(),
      "opened " + sim_->link_path() +
          " but got no response from a rotor controller: timed out waiting for a response to 'C2'" +
          no_response_advice);
  // A lower bound of 1900 ms allows for timer slack on the two-second time-out, and 4 s bounds it
  // from above.
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 4s);
  EXPECT_TRUE(port_closed_within(1s));
  EXPECT_THAT(wire(), ElementsAre("C2"));
}

// Copies of a Positioner share one connection. The port stays open until the last copy is
// destroyed at the end of the block.
TEST_F(G5500Test, DroppingTheLastHolderClosesThePort) {
  {
    const Positioner p = connect();
    const Positioner copy = p;  // a session's reference: the same connection
    EXPECT_TRUE(copy.same_device(p));
    EXPECT_EQ(open_on_device(), 2);  // its reading and writing halves
  }
  EXPECT_TRUE(port_closed_within(1s));
}

// A 2500 ms delay is longer than the two-second time-out, so the first query fails. Its reply
// still arrives at about 2.5 s. Replies are matched to queries by arrival order alone, so the next
// query takes that stale reply, which reads 10, and the query after gets 30.
TEST_F(G5500Test, LateReplyIsTakenByTheNextQuery) {
  const Positioner p = connect();
  sim_->set_position(10, 20);
  sim_->set_fault(sim::Fault::delay, 2500ms);
  const auto t0 = Clock::now();
  auto first = run(p.axis_status(Axis::az));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "timed out waiting for a response to 'C2'");
  EXPECT_GE(Clock::now() - t0, 1900ms);

  sim_->set_fault(sim::Fault::none);
  sim_->set_position(30, 40);
  std::this_thread::sleep_until(t0 + 2800ms);
  // The reply to the first query has arrived by now: the second query
  // takes it, and the third gets the reply to the second.
  EXPECT_EQ(run(p.axis_status(Axis::az))->degrees, 10);
  EXPECT_EQ(run(p.axis_status(Axis::az))->degrees, 30);
}

// The silent fault keeps the query waiting, and waiting for the C2 to arrive makes the unplug
// happen during that wait. The pending exchange must then end at once with "serial connection
// closed", well before its own time-out.
TEST_F(G5500Test, UnplugEndsTheConnection) {
  const Positioner p = connect();
  sim_->set_fault(sim::Fault::silent);
  auto waiting = start(p.axis_status(Axis::az));
  ASSERT_TRUE(sim_->wait_for_received(1, 1s));
  const auto unplugged_at = Clock::now();
  sim_->unplug();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "serial connection closed");
  EXPECT_LT(Clock::now() - unplugged_at, 1s);

  // Later exchanges fail too, at the write or at the closed queue.
  EXPECT_FALSE(run(p.axis_status(Axis::el)));
  EXPECT_FALSE(run(p.stop_axis(Axis::el)));
}

// Adds a capture sink to the rotator activity logger for each test. The sink is removed before the
// base teardown, so it does not collect lines from other tests.
class G5500ActivityTest : public G5500Test {
 protected:
  void SetUp() override {
    G5500Test::SetUp();
    sink_ = std::make_shared<CaptureSink>();
    logger_for("tarnwick::activity::rotator")->sinks().push_back(sink_);
  }
  void TearDown() override {
    std::erase(logger_for("tarnwick::activity::rotator")->sinks(), sink_);
    G5500Test::TearDown();
  }
  std::shared_ptr<CaptureSink> sink_;
};

// With debug logging off, the connect and go-to in the first block log nothing. With it on, the
// first "C2" line is the connect probe and the second is goto_axis reading the current elevation.
// That reading is 20, so the command sent is "W200 020". The "E" after the unplug is logged with
// the error it failed with.
TEST_F(G5500ActivityTest, ExchangesAreLoggedOnlyWhileDebugLoggingIsOn) {
  set_debug_logging(false);
  {
    const Positioner p = connect();
    ASSERT_TRUE(run(p.goto_azel(10, 20)));
  }
  EXPECT_THAT(sink_->take(), IsEmpty());

  set_debug_logging(true);
  sim_->set_position(10, 20);
  const Positioner p = connect();
  ASSERT_TRUE(run(p.goto_axis(Axis::az, 200)));
  ASSERT_TRUE(run(p.stop_axis(Axis::az)));
  sim_->unplug();
  std::this_thread::sleep_for(100ms);
  const auto failed = run(p.stop_axis(Axis::el));
  ASSERT_FALSE(failed);
  EXPECT_THAT(sink_->take(),
              ElementsAre("C2 -> AZ=010 EL=020",
                          "connected on " + sim_->link_path() + " @ 9600 baud (GS-232B)",
                          "C2 -> AZ=010 EL=020", "W200 020 -> (set, no reply expected)",
                          "A -> (set, no reply expected)", "E -> ERROR: " + failed.error()));
}

// Three cases are covered: a target already within tolerance, a move followed to the end, and a
// stuck axis that times out. A failing query ends the wait with the query's own error.
TEST_F(G5500Test, WaitUntilReached) {
  const Positioner p = connect();
  sim_->set_position(100, 10);

  // A reading 1.0 degree away exactly is there: one reading, no wait.
  auto there = run(wait_until_reached(p, Axis::az, 101.0));
  ASSERT_TRUE(there) << there.error();
  EXPECT_EQ(there->degrees, 100);
  EXPECT_THAT(wire(), ElementsAre("C2"));

  // A move at the simulated slew rate, followed until it arrives.
  sim_->clear_received();
  ASSERT_TRUE(run(p.goto_azel(106, 10)));
  auto moved = run(wait_until_reached(p, Axis::az, 106, 10s));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_GE(moved->degrees, 105);
  EXPECT_GE(wire().size(), 3u);  // W, then more than one reading

  // A stuck axis: the time-out message with the last reading.
  sim_->set_slew_rates(0, 0);
  sim_->set_position(100, 10);
  ASSERT_TRUE(run(p.goto_azel(100, 30)));
  const auto t0 = Clock::now();
  auto stuck = run(wait_until_reached(p, Axis::el, 30.04, 1200ms));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "timed out waiting for El to reach 30.0 deg (currently at 10.0 deg)");
  EXPECT_GE(Clock::now() - t0, 1200ms);

  sim_->set_fault(sim::Fault::silent);
  // The C2 time-out error is passed back unchanged instead of being turned into a reach time-out.
  auto failed = run(wait_until_reached(p, Axis::az, 0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "timed out waiting for a response to 'C2'");
}

}  // namespace
}  // namespace tarnwick
