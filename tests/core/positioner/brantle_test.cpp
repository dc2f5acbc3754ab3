// The Brantle driver over the in-memory Bluetooth LE central, with a
// scripted device behind it.

#include <chrono>
#include <functional>
#include <future>
#include <map>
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

#include "ble/memory_central.hpp"
#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "positioner/brantle.hpp"
#include "positioner/positioner.hpp"
#include "support/run_on.hpp"

namespace tarnwick {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// The fixture takes its UUIDs from the codec's constants, so scripted devices expose exactly the
// characteristics the driver looks for.
const std::string rx_uuid(brantle::nus_rx_uuid);
const std::string tx_uuid(brantle::nus_tx_uuid);

// Collects the text of every log message, without the logger's formatting. base_sink calls
// sink_it_ with its mutex already held, and take() locks that same mutex to swap the list out and
// return it.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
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

// Runs the in-memory central on two io_context threads while the test thread blocks on results.
// Several fake devices are registered, and only one of them should match. The matched device
// replies to each written command from a script that tests can change between requests.
class BrantleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both threads stay in run() until TearDown, because the work guard keeps the context from
    // running out of work.
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
    central_->add_adapter("hci0");
    // The decoys do not match: one has the wrong name and no alias, and the other's alias is
    // "Brantle 2", not exactly "Brantle".
    central_->add_device({"dev/decoy1", "LE-Headphones", std::nullopt}, {rx_uuid, tx_uuid});
    central_->add_device({"dev/decoy2", "Brantle2", "Brantle 2"}, {rx_uuid, tx_uuid});
    // Seen only on the third read of the scan, under its alias alone.
    device_ = central_->add_device({"dev/brantle", std::nullopt, "Brantle"},
                                   {"00002a00-0000-1000-8000-00805f9b34fb", rx_uuid, tx_uuid}, 2);
    // Every write must go to RX and end with ';'. The ';' is stripped and the rest is used as the
    // script key. A command with no script entry gets no notification, so its request can only
    // time out.
    device_->set_behaviour([this](const std::string& uuid, std::string bytes) {
      ASSERT_EQ(uuid, rx_uuid);
      ASSERT_TRUE(bytes.ends_with(";")) << bytes;
      bytes.pop_back();
      std::vector<std::string> payloads;
      {
        // The script is read on an io thread while answer() writes it from the test thread, so
        // both take script_mutex_.
        std::lock_guard lock(script_mutex_);
        auto it = script_.find(bytes);
        if (it != script_.end()) {
          payloads = it->second;
        }
      }
      for (auto& p : payloads) {
        device_->notify(tx_uuid, p);
      }
    });
  }

  // The order is needed here: the work guard is dropped and the context stopped so that run()
  // returns and the joins finish. Debug logging is a global setting, so it is reset here.
  void TearDown() override {
    set_debug_logging(false);
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }

  // The notification payloads the device answers `command` with.
  void answer(const std::string& command, std::vector<std::string> payloads) {
    std::lock_guard lock(script_mutex_);
    script_[command] = std::move(payloads);
  }

  template <class T>
  T run(net::awaitable<T> op) {
    return tarnwick::testing::run_on(ioc_, std::move(op));
  }

  // The source just hands back the given central, so connect failures come only from how that
  // central is set up.
  Result<Positioner> connect(std::shared_ptr<ble::MemoryCentral> central,
                             std::chrono::milliseconds scan = 5s) {
    CentralSource source = [central]() -> net::awaitable<Result<std::shared_ptr<ble::Central>>> {
      co_return central;
    };
    return run(connect_positioner({RotatorKind::brantle, "", 0}, scan, source));
  }
  Positioner connect() {
    auto p = connect(central_);
    EXPECT_TRUE(p) << p.error();
    return *p;
  }

  // Only the byte payloads are kept. The behaviour already asserts that every write goes to RX.
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& [uuid, bytes] : device_->writes()) {
      out.push_back(bytes);
    }
    return out;
  }

  net::io_context ioc_;
  // The work guard and central_ are built from ioc_, which is declared before them, so it exists
  // when they are initialised.
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<ble::MemoryCentral> central_ =
      std::make_shared<ble::MemoryCentral>(ioc_.get_executor());
  std::shared_ptr<ble::MemoryDevice> device_;
  std::mutex script_mutex_;
  std::map<std::string, std::vector<std::string>> script_;
};

// Every scripted reply is checked, along with the exact order of writes. axis_status sends D, C
// and H for one axis in turn, and goto_azel(123.45, 45) becomes AZG1235 followed by ELG450.
TEST_F(BrantleTest, ConnectsToTheDeviceAdvertisingAsBrantleAndRunsEveryOperation) {
  const Positioner p = connect();
  EXPECT_EQ(p.kind(), RotatorKind::brantle);
  EXPECT_FALSE(central_->scanning());
  EXPECT_EQ(device_->connects(), 1);
  EXPECT_TRUE(run(p.is_connected()));
  ASSERT_NE(p.track_buffer(), nullptr);

  answer("VER", {"VER:2.1.0;\n"});
  answer("AZD", {"AZD:123.4;\n"});
  answer("AZC", {"AZC:-10972\n"});
  answer("AZH", {"AZH: 1\n"});
  for (const char* cmd :
       {"AZEN", "ELDIS", "AZS", "AZG1235", "ELG450", "ELHOME900", "AZVJ15", "ELB1000", "AZF0"}) {
    answer(cmd, {"ACK\n"});
  }
  answer("ELS", {"ERR:BUSY\n"});

  EXPECT_EQ(run(p.firmware_version()).value(), "2.1.0");
  EXPECT_EQ(run(p.axis_status(Axis::az)).value(), (AxisStatus{123.4, -10972, true}));
  EXPECT_EQ(run(p.enable_axis(Axis::az)).value(), "ACK");
  EXPECT_EQ(run(p.disable_axis(Axis::el)).value(), "ACK");
  EXPECT_EQ(run(p.stop_axis(Axis::az)).value(), "ACK");
  // A refusal by the device is a result, not an error.
  EXPECT_EQ(run(p.stop_axis(Axis::el)).value(), "ERR:BUSY");
  EXPECT_EQ(run(p.goto_azel(123.45, 45)).value(), "ACK");
  EXPECT_EQ(run(p.home_axis(Axis::el, 90)).value(), "ACK");
  EXPECT_EQ(run(p.set_jog_velocity(Axis::az, 1.5)).value(), "ACK");
  EXPECT_EQ(run(p.jog(Axis::el, -2.25)).value(), "ACK");
  EXPECT_EQ(run(p.jog(Axis::az, 0)).value(), "ACK");
  EXPECT_THAT(written(),
              ElementsAre("VER;", "AZD;", "AZC;", "AZH;", "AZEN;", "ELDIS;", "AZS;", "ELS;",
                          "AZG1235;", "ELG450;", "ELHOME900;", "AZVJ15;", "ELB1000;", "AZF0;"));

  ASSERT_TRUE(run(p.disconnect()));
  EXPECT_FALSE(run(p.is_connected()));
}

// Each bad reply ends axis_status before its later queries. The write log grows from ELD to ELD,
// ELC to ELD, ELC, ELH as each earlier step is fixed.
TEST_F(BrantleTest, AxisStatusStopsAtTheFirstBadReply) {
  const Positioner p = connect();
  answer("ELD", {"ELD\n"});
  EXPECT_EQ(run(p.axis_status(Axis::el)).error(), "unexpected response to position query: ELD");
  answer("ELD", {"ELD:10\n"});
  answer("ELC", {"ELC:ten\n"});
  EXPECT_EQ(run(p.axis_status(Axis::el)).error(), "unexpected response to encoder query: ELC:ten");
  answer("ELC", {"ELC:10\n"});
  answer("ELH", {"ELH;\n"});
  EXPECT_EQ(run(p.axis_status(Axis::el)).error(), "unexpected response to homed query: ELH;");
  EXPECT_THAT(written(), ElementsAre("ELD;", "ELD;", "ELC;", "ELD;", "ELC;", "ELH;"));
  answer("VER", {"READY\n"});
  EXPECT_EQ(run(p.firmware_version()).error(), "unexpected response to VER: READY");
}

// disconnects is 0 when the connection itself fails, and 1 when the driver connected and then gave
// up during discovery or the characteristic checks.
TEST_F(BrantleTest, EachConnectFailureHasItsMessage) {
  struct Case {
    std::string name;
    std::function<void(ble::MemoryCentral&)> set_up;
    std::string error;
    int disconnects;  // of the device advertising as Brantle
  };
  std::shared_ptr<ble::MemoryDevice> brantle;
  const auto with_device = [&brantle](ble::MemoryCentral& c, std::vector<std::string> uuids) {
    c.add_adapter("hci0");
    brantle = c.add_device({"dev/b", "Brantle", std::nullopt}, std::move(uuids));
  };
  const Case cases[] = {
      {"no adapter", [](ble::MemoryCentral&) {}, "no Bluetooth adapter found", 0},
      {"not seen",
       [](ble::MemoryCentral& c) {
         c.add_adapter("hci0");
         // These names miss only by a letter or by case, so the matching is exact. The case waits
         // out the whole 1 s scan.
         c.add_device({"dev/x", "Brantl", "brantle"}, {rx_uuid, tx_uuid});
       },
       "no BLE device advertising as 'Brantle' found within 1s -- is it powered on?", 0},
      {"connect",
       [&](ble::MemoryCentral& c) {
         with_device(c, {rx_uuid, tx_uuid});
         brantle->fail_connect("Page Timeout");
       },
       "connect failed: Page Timeout", 0},
      {"discovery",
       [&](ble::MemoryCentral& c) {
         with_device(c, {rx_uuid, tx_uuid});
         brantle->fail_discovery("Operation failed with ATT error: 0x0e");
       },
       "service discovery failed: Operation failed with ATT error: 0x0e", 1},
      {"no RX", [&](ble::MemoryCentral& c) { with_device(c, {tx_uuid}); },
       "NUS RX characteristic not found -- wrong firmware?", 1},
      {"no TX", [&](ble::MemoryCentral& c) { with_device(c, {rx_uuid}); },
       "NUS TX characteristic not found -- wrong firmware?", 1},
  };
  for (const auto& c : cases) {
    // Cleared before each case, so the no-adapter and not-seen cases, which create no Brantle
    // device, skip the device checks.
    brantle.reset();
    auto central = std::make_shared<ble::MemoryCentral>(ioc_.get_executor());
    c.set_up(*central);
    const auto started = Clock::now();
    auto p = connect(central, 1s);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error(), c.error) << c.name;
    EXPECT_FALSE(central->scanning()) << c.name;
    if (brantle) {
      EXPECT_EQ(brantle->disconnects(), c.disconnects) << c.name;
      EXPECT_FALSE(brantle->connected()) << c.name;
    }
    if (c.name == "not seen") {
      EXPECT_GE(Clock::now() - started, 1s);
    }
  }
}

// The AZC payload also carries "AZH:0". AZH is scripted to send nothing, so its query is answered
// by that line already in the queue.
TEST_F(BrantleTest, LinesAreReassembledAcrossAndWithinNotifications) {
  const Positioner p = connect();
  answer("AZD", {"AZD:12", "3.4;\n"});
  answer("AZC", {" AZC:7\r\n\nAZH:0\n"});
  answer("AZH", {});
  EXPECT_EQ(run(p.axis_status(Axis::az)).value(), (AxisStatus{123.4, 7, false}));
  answer("VER", {"VER:1.0\nLEFTOVER\n"});
  EXPECT_EQ(run(p.firmware_version()).value(), "1.0");
  // A generic request takes whatever line comes next, a leftover included.
  EXPECT_EQ(run(p.enable_axis(Axis::az)).value(), "LEFTOVER");
}

// Hooks a capture sink onto the rotator activity logger and turns on debug logging, which the
// per-request entries checked below need. TearDown removes the sink so it does not outlive the
// test.
class BrantleActivityTest : public BrantleTest {
 protected:
  void SetUp() override {
    BrantleTest::SetUp();
    sink_ = std::make_shared<CaptureSink>();
    logger_for("tarnwick::activity::rotator")->sinks().push_back(sink_);
    set_debug_logging(true);
  }
  void TearDown() override {
    std::erase(logger_for("tarnwick::activity::rotator")->sinks(), sink_);
    BrantleTest::TearDown();
  }
  std::shared_ptr<CaptureSink> sink_;
};

// A status request skips lines that are not status replies, and logs each one, but its 3 s
// deadline runs from the write and is not reset by each discarded line.
TEST_F(BrantleActivityTest, MatchingRequestsDiscardStaleLinesUntilTheirDeadline) {
  const Positioner p = connect();
  auto buffer = p.track_buffer();
  // An "ACK" left over from an earlier point upload sits in the queue.
  device_->notify(tx_uuid, "ACK\n");
  answer("TSSTAT", {"TSSTAT:PLAYING,3,5000,4200;\n"});
  auto status = run(buffer->ts_status());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (brantle::TrackStatus{"PLAYING", 3, 5000, 4200}));

  // Another stray line, and then nothing: the request gives up 3 s after
  // its write, however many lines it threw away.
  answer("TSSTAT", {"OK\n"});
  const auto started = Clock::now();
  auto timed_out = run(buffer->ts_status());
  const auto waited = Clock::now() - started;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "timed out waiting for a response to 'TSSTAT'");
  // The bounds are loose enough for scheduling jitter, but tight enough to show the deadline is
  // not restarted.
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 4s);

  // The driver stays usable; a late reply goes to the next generic request.
  device_->notify(tx_uuid, "TSSTAT:DONE,0,0,0\n");
  EXPECT_EQ(run(p.stop_axis(Axis::az)).value(), "TSSTAT:DONE,0,0,0");
  // Here -1 is sent as 4294967295. The status line ahead of NAK:FULL is discarded because it is
  // not a point reply.
  answer("TSPT10,20,4294967295", {"TSSTAT:IDLE,0,0,0\nNAK:FULL\n"});
  EXPECT_EQ(run(buffer->ts_point(10, 20, -1)).value(), "NAK:FULL");
  answer("TSSTAT", {"TSSTAT:DONE,0,0\n"});
  EXPECT_EQ(run(buffer->ts_status()).error(), "bad TSSTAT response: TSSTAT:DONE,0,0");
  ASSERT_TRUE(run(p.disconnect()));

  // The log records every request with its reply, discard or error, with connect and disconnect at
  // either end.
  EXPECT_THAT(sink_->take(),
              ElementsAre("connected", "TSSTAT -> discarding stale/unexpected reply: ACK",
                          "TSSTAT -> TSSTAT:PLAYING,3,5000,4200;",
                          "TSSTAT -> discarding stale/unexpected reply: OK",
                          "TSSTAT -> ERROR: timed out waiting for a response to 'TSSTAT'",
                          "AZS -> TSSTAT:DONE,0,0,0",
                          "TSPT10,20,4294967295 -> discarding stale/unexpected reply: "
                          "TSSTAT:IDLE,0,0,0",
                          "TSPT10,20,4294967295 -> NAK:FULL", "TSSTAT -> TSSTAT:DONE,0,0",
                          "disconnect: ok"));
}

// A connect that fails is also written to the activity log, with the same message that the caller
// gets.
TEST_F(BrantleActivityTest, ConnectFailuresAreLogged) {
  auto central = std::make_shared<ble::MemoryCentral>(ioc_.get_executor());
  central->add_adapter("hci0");
  auto d = central->add_device({"dev/b", "Brantle", std::nullopt}, {tx_uuid});
  auto p = connect(central);
  ASSERT_FALSE(p);
  EXPECT_THAT(sink_->take(),
              ElementsAre("connect failed: NUS RX characteristic not found -- wrong firmware?"));
}

// The request is started on the context through a future, so it is already waiting when the test
// thread drops the link.
TEST_F(BrantleTest, ADroppedLinkClosesTheConnection) {
  const Positioner p = connect();
  auto buffer = p.track_buffer();
  // A request waiting for its reply learns at once, not at its deadline.
  auto waiting = net::co_spawn(ioc_, buffer->ts_status(), net::use_future);
  // The pause gives the request time to write and start waiting. The 1 s bound checks that it ends
  // well before its 3 s deadline.
  std::this_thread::sleep_for(50ms);
  const auto dropped_at = Clock::now();
  device_->drop_link();
  auto status = waiting.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "connection closed");
  EXPECT_LT(Clock::now() - dropped_at, 1s);
  EXPECT_FALSE(run(p.is_connected()));
  // Later requests fail with the stack's write error.
  EXPECT_EQ(run(p.firmware_version()).error(), "Not connected");
}

}  // namespace
}  // namespace tarnwick
