// The Brantle driver through the real Bluetooth LE central: BlueZ's D-Bus
// API on a private dbus-daemon, served by the BlueZ stand-in, with a small
// scripted peripheral behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "ble/bluez_central.hpp"
#include "bluez_stand_in.hpp"
#include "brantle_firmware.hpp"
#include "positioner/brantle.hpp"
#include "private_bus.hpp"

namespace tarnwick {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

class BrantleOverDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started before the central is opened.
    auto bus = sim::PrivateSystemBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto central = ble::open_system_central(context_.get_executor());
    ASSERT_TRUE(central) << central.error();
    central_ = std::move(*central);
  }

  void TearDown() override {
    central_.reset();
    stand_in_.reset();
    // restart clears the stopped state a finished run leaves behind. Running up to 100 ms lets
    // handlers still pending after those releases finish while the bus exists.
    context_.restart();
    context_.run_for(100ms);
    bus_.reset();
  }

  // The peripheral answers from `replies` (command as written -> the
  // notifications it sends back); commands not listed get no answer.
  void start_stand_in(sim::BleFaults faults = {}) {
    sim::StandInOptions options;
    options.faults = faults;
    auto stand_in = sim::BluezStandIn::start(context_.get_executor(), bus_->address(), options);
    ASSERT_TRUE(stand_in) << stand_in.error();
    stand_in_ = std::move(*stand_in);
    // Each write is logged, then each listed payload goes out as its own notification, in order.
    stand_in_->on_write([this](std::string bytes) {
      written_.push_back(bytes);
      // Keys are the exact written bytes, trailing ';' included.
      const auto it = replies_.find(bytes);
      if (it != replies_.end()) {
        for (const auto& payload : it->second) {
          stand_in_->notify(payload);
        }
      }
    });
  }

  template <class T>
  T run(net::awaitable<T> task) {
    // The driver's reader task never leaves the context idle: run until done.
    auto result = net::co_spawn(context_, std::move(task), net::use_future);
    // An earlier run may have left the context stopped. Each run_one_for runs at most one handler
    // or gives up after 20 ms, and the future is checked between them.
    context_.restart();
    while (result.wait_for(0s) != std::future_status::ready) {
      context_.run_one_for(20ms);
    }
    return result.get();
  }

  Result<std::shared_ptr<Brantle>> connect(std::chrono::milliseconds scan_timeout = 5s) {
    return run(Brantle::connect(context_.get_executor(), central_, scan_timeout));
  }

  net::io_context context_;
  std::unique_ptr<sim::PrivateSystemBus> bus_;
  std::unique_ptr<sim::BluezStandIn> stand_in_;
  std::shared_ptr<ble::Central> central_;
  // 123.4 arrives split across two notifications, while the AZC notification carries two lines.
  std::map<std::string, std::vector<std::string>> replies_ = {
      {"VER;", {"VER:sim-1.0\n"}},
      // A line split across two notifications, then two lines in one.
      {"AZD;", {"AZD:12", "3.4;\n"}},
      {"AZC;", {"AZC:-42;\nAZH: 1;\n"}},
  };
  std::vector<std::string> written_;
};

TEST_F(BrantleOverDbusTest, ScansAmongDecoysConnectsAndTalks) {
  start_stand_in();
  auto driver = connect();
  ASSERT_TRUE(driver) << driver.error();
  EXPECT_TRUE(stand_in_->connected());
  EXPECT_TRUE(stand_in_->notifying());
  EXPECT_TRUE(run((*driver)->is_connected()));

  const auto version = run((*driver)->firmware_version());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "sim-1.0");

  const auto status = run((*driver)->axis_status(Axis::az));
  ASSERT_TRUE(status) << status.error();
  EXPECT_DOUBLE_EQ(status->degrees, 123.4);
  EXPECT_EQ(status->encoder_count, -42);
  EXPECT_TRUE(status->homed);
  // AZH; was written though no reply is listed for it: the second line of the AZC notification
  // answered it, giving homed true.
  EXPECT_EQ(written_, (std::vector<std::string>{"VER;", "AZD;", "AZC;", "AZH;"}));

  const auto done = run((*driver)->disconnect());
  EXPECT_TRUE(done) << done.error();
  EXPECT_FALSE(stand_in_->connected());
}

TEST_F(BrantleOverDbusTest, TheFirmwareModelAnswersThroughTheBus) {
  start_stand_in();
  auto* link = stand_in_.get();
  sim::BrantleFirmware firmware(context_.get_executor(),
                                [link](std::string payload) { link->notify(std::move(payload)); });
  firmware.set_mtu(5);  // every reply split over several notifications
  stand_in_->on_write([&firmware](const std::string& bytes) { firmware.write(bytes); });
  auto driver = connect();
  ASSERT_TRUE(driver) << driver.error();

  const auto version = run((*driver)->firmware_version());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, sim::BrantleFirmware::version);
  const auto enabled = run((*driver)->enable_axis(Axis::el));
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(enabled->starts_with("ACK")) << *enabled;
  const auto status = run((*driver)->ts_status());
  ASSERT_TRUE(status) << status.error();
  // commands() lists each command without its ';'.
  EXPECT_EQ(firmware.commands(), (std::vector<std::string>{"VER", "ELEN", "TSSTAT"}));
}

TEST_F(BrantleOverDbusTest, EachConnectFailureSaysWhatWentWrong) {
  struct Case {
    const char* what;
    sim::BleFaults faults;
    std::chrono::milliseconds scan_timeout;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not advertising",
       {.unseen = true},
       2s,
       "no BLE device advertising as 'Brantle' found within 2s -- is it powered on?"},
      {"no RX", {.missing_rx = true}, 5s, "NUS RX characteristic not found -- wrong firmware?"},
      {"no TX", {.missing_tx = true}, 5s, "NUS TX characteristic not found -- wrong firmware?"},
      {"refused", {.connect_fails = true}, 5s, "connect failed: le-connection-abort-by-local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    start_stand_in(c.faults);
    const auto started = std::chrono::steady_clock::now();
    const auto driver = connect(c.scan_timeout);
    // A failure here ends the whole test, skipping the remaining cases.
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error(), c.message);
    // A peripheral found unusable is not left connected.
    EXPECT_FALSE(stand_in_->connected());
    // The scan is stopped as well after a failed connect.
    EXPECT_FALSE(stand_in_->discovering());
    if (c.faults.unseen) {
      // The not-advertising case fails only after waiting out the whole scan timeout.
      EXPECT_GE(std::chrono::steady_clock::now() - started, c.scan_timeout);
    }
  }
}

TEST_F(BrantleOverDbusTest, ADroppedLinkEndsTheWaitingRequestWithConnectionClosed) {
  replies_.erase("AZD;");  // the request waits for an answer that never comes
  start_stand_in();
  auto driver = connect();
  ASSERT_TRUE(driver) << driver.error();

  const auto started = std::chrono::steady_clock::now();
  // Detached on the same context, so it fires during run's loop below, while the request is
  // waiting.
  net::co_spawn(
      context_,
      [&]() -> net::awaitable<void> {
        net::steady_timer timer(co_await net::this_coro::executor, 300ms);
        co_await timer.async_wait(net::use_awaitable);
        stand_in_->drop_link();
      },
      net::detached);
  const auto reply = run((*driver)->request("AZD"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "connection closed");
  // The drop ends the wait promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // Later requests fail too: the write is refused by the stack.
  const auto later = run((*driver)->firmware_version());
  EXPECT_FALSE(later);
  // The driver reports itself disconnected after the drop.
  EXPECT_FALSE(run((*driver)->is_connected()));
}

}  // namespace
}  // namespace tarnwick
