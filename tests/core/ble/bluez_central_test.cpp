// The BlueZ central through real D-Bus calls: a private dbus-daemon stands
// in for the system bus, the BlueZ stand-in serves org.bluez on it, and an
// echo peripheral sits behind the stand-in.

#include "ble/bluez_central.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "bluez_stand_in.hpp"
#include "private_bus.hpp"

namespace tarnwick::ble {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Outcome = serial::MessageQueue::Outcome;

// Object path of the only adapter the tests use; ListsTheAdapter expects the central to report
// exactly this one, and every scan and listing names it.
const std::string adapter = "/org/bluez/hci0";

class BluezCentralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = sim::PrivateSystemBus::start();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test runs without a
    // bus or a central.
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto central = open_system_central(context_.get_executor());
    ASSERT_TRUE(central) << central.error();
    central_ = std::move(*central);
  }

  void TearDown() override {
    central_.reset();
    stand_in_.reset();
    // A previous run() returned and left the context stopped; without restart the next run() would
    // return at once.
    context_.restart();
    context_.run();
    bus_.reset();
  }

  // The stand-in with an echo behind it: every write comes back as one
  // notification.
  void start_stand_in(sim::StandInOptions options = {}) {
    auto stand_in = sim::BluezStandIn::start(context_.get_executor(), bus_->address(), options);
    ASSERT_TRUE(stand_in) << stand_in.error();
    stand_in_ = std::move(*stand_in);
    // Each written payload is recorded in written_ and sent straight back as one notification, so
    // tests see both what reached the peripheral and what returns.
    stand_in_->on_write([this](std::string bytes) {
      written_.push_back(bytes);
      stand_in_->notify(bytes);
    });
  }

  template <class T>
  T run(net::awaitable<T> task) {
    // run() returns once the context has no work left; get() then yields the task's value or
    // rethrows what it threw.
    auto result = net::co_spawn(context_, std::move(task), net::use_future);
    context_.restart();
    context_.run();
    return result.get();
  }

  static net::awaitable<void> sleep(std::chrono::milliseconds how_long) {
    // The timer is bound to the coroutine's own executor, so the wait runs on context_ like
    // everything else.
    net::steady_timer timer(co_await net::this_coro::executor, how_long);
    co_await timer.async_wait(net::use_awaitable);
  }

  // Scans until a peripheral carries `name` in either name field.
  net::awaitable<Result<PeripheralInfo>> scan_for(std::string name,
                                                  std::chrono::milliseconds within = 5s) {
    if (auto started = co_await central_->start_scan(adapter); !started) {
      co_return fail(started.error());
    }
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Polls every 50 ms until the deadline: with the default 5 s that is about 100 looks, with
    // 1500 ms about 30.
    while (std::chrono::steady_clock::now() < deadline) {
      const auto seen = co_await central_->peripherals(adapter);
      if (!seen) {
        co_return fail(seen.error());
      }
      for (const auto& p : *seen) {
        // p.name is optional and never equals the string when empty, so a peripheral named only in
        // its alias is still found through p.alias.
        if (p.name == name || p.alias == name) {
          co_await central_->stop_scan(adapter);
          co_return p;
        }
      }
      co_await sleep(50ms);
    }
    co_return fail("not seen");
  }

  // Connected to the peripheral, with its characteristics and TX subscribed.
  struct Session {
    std::shared_ptr<Peripheral> peripheral;
    std::vector<CharacteristicInfo> characteristics;
    CharacteristicInfo rx;
    NotificationStream tx;
  };

  // EXPECT rather than ASSERT, because gtest's fatal assertions expand to a plain return, which a
  // coroutine cannot use; callers test s.tx and return early instead.
  net::awaitable<Session> open_session() {
    Session s;
    const auto found = co_await scan_for("Brantle");
    EXPECT_TRUE(found) << found.error();
    auto peripheral = co_await central_->connect(*found, 15s);
    EXPECT_TRUE(peripheral) << peripheral.error();
    s.peripheral = *peripheral;
    const auto characteristics = co_await s.peripheral->discover();
    EXPECT_TRUE(characteristics) << characteristics.error();
    s.characteristics = *characteristics;
    for (const auto& c : s.characteristics) {
      if (c.uuid == sim::nus_rx_uuid) {
        s.rx = c;
      }
      // TX is subscribed as soon as it is met, so the stream exists before the test writes
      // anything.
      if (c.uuid == sim::nus_tx_uuid) {
        auto stream = co_await s.peripheral->subscribe(c);
        EXPECT_TRUE(stream) << stream.error();
        s.tx = *stream;
      }
    }
    // An empty id means no RX characteristic was found; a false tx means no subscription was made.
    EXPECT_FALSE(s.rx.id.empty());
    EXPECT_TRUE(s.tx);
    co_return s;
  }

  net::io_context context_;
  std::unique_ptr<sim::PrivateSystemBus> bus_;
  std::unique_ptr<sim::BluezStandIn> stand_in_;
  std::shared_ptr<Central> central_;
  std::vector<std::string> written_;
};

TEST_F(BluezCentralTest, ListsTheAdapter) {
  start_stand_in();
  const auto adapters = run(central_->adapters());
  ASSERT_TRUE(adapters) << adapters.error();
  EXPECT_EQ(*adapters, std::vector<std::string>{adapter});
}

TEST_F(BluezCentralTest, WithoutBluezEveryCallFailsWithTheBusError) {
  const auto adapters = run(central_->adapters());
  ASSERT_FALSE(adapters);
  EXPECT_NE(adapters.error().find("org.bluez"), std::string::npos) << adapters.error();
}

TEST_F(BluezCentralTest, ScanFindsThePeripheralAmongDecoysByNameOrAlias) {
  struct Case {
    bool alias_only;
    std::optional<std::string> name;
  };
  for (const Case& c : {Case{false, "Brantle"}, Case{true, std::nullopt}}) {
    SCOPED_TRACE(c.alias_only ? "alias only" : "name and alias");
    TearDown();
    SetUp();
    sim::StandInOptions options;
    options.name_in_alias_only = c.alias_only;
    start_stand_in(options);

    const auto before = run(central_->peripherals(adapter));
    ASSERT_TRUE(before) << before.error();
    // Before any scan the adapter lists no peripherals at all.
    EXPECT_TRUE(before->empty());

    const auto found = run(scan_for("Brantle"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->alias, "Brantle");
    EXPECT_FALSE(stand_in_->discovering());

    const auto all = run(central_->peripherals(adapter));
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->size(), 5u);  // three named decoys, a nameless one, the peripheral
    const auto nameless =
        std::count_if(all->begin(), all->end(), [](const PeripheralInfo& p) { return !p.name; });
    // Alias only makes the peripheral nameless too, so the count goes from the one nameless decoy
    // to two.
    EXPECT_EQ(nameless, c.alias_only ? 2 : 1);
  }
}

TEST_F(BluezCentralTest, NeverSeenWhenItDoesNotAdvertise) {
  sim::StandInOptions options;
  options.faults.unseen = true;
  start_stand_in(options);
  // The fault keeps the peripheral from ever appearing; the shorter window cuts the wait to about
  // 30 polls.
  const auto found = run(scan_for("Brantle", 1500ms));
  EXPECT_FALSE(found);
}

TEST_F(BluezCentralTest, WritesArriveAndNotificationsComeBackInOrder) {
  start_stand_in();
  run([&]() -> net::awaitable<void> {
    auto s = co_await open_session();
    if (!s.tx) {
      co_return;
    }
    std::vector<std::string> uuids;
    for (const auto& c : s.characteristics) {
      uuids.push_back(c.uuid);
    }
    // Discovery must return exactly these three, one other characteristic first, then RX, then TX.
    EXPECT_EQ(uuids, (std::vector<std::string>{"00002a29-0000-1000-8000-00805f9b34fb",
                                               std::string(sim::nus_rx_uuid),
                                               std::string(sim::nus_tx_uuid)}));
    EXPECT_TRUE(co_await s.peripheral->is_connected());

    // The echo answers each write with the same bytes.
    const auto wrote = co_await s.peripheral->write_without_response(s.rx, "VER;");
    EXPECT_TRUE(wrote) << wrote.error();
    auto echo = co_await s.tx->receive(5s);
    EXPECT_EQ(echo.outcome, Outcome::message);
    EXPECT_EQ(echo.message, "VER;");
    EXPECT_EQ(written_, std::vector<std::string>{"VER;"});

    // A line split across two notifications stays two payloads; many keep
    // their order; bytes pass unchanged.
    stand_in_->notify("AZD:12");
    stand_in_->notify("3.4;\n");
    for (int i = 0; i < 50; ++i) {
      stand_in_->notify("TSPT ACK " + std::to_string(i) + "\n");
    }
    // The explicit length 3 keeps the zero byte; built from a plain char pointer the string would
    // end before it.
    stand_in_->notify(std::string("\xff\x00\n", 3));
    std::vector<std::string> expected = {"AZD:12", "3.4;\n"};
    for (int i = 0; i < 50; ++i) {
      expected.push_back("TSPT ACK " + std::to_string(i) + "\n");
    }
    expected.push_back(std::string("\xff\x00\n", 3));
    std::vector<std::string> got;
    // Stops at the first receive that is not a message, so a time-out or close leaves got short; 2
    // + 50 + 1 = 53 payloads are expected.
    while (got.size() < expected.size()) {
      auto r = co_await s.tx->receive(5s);
      if (r.outcome != Outcome::message) {
        break;
      }
      got.push_back(r.message);
    }
    EXPECT_EQ(got, expected);
  }());
}

TEST_F(BluezCentralTest, LinkDropClosesTheStreamAndFailsTheNextWrite) {
  start_stand_in();
  run([&]() -> net::awaitable<void> {
    auto s = co_await open_session();
    if (!s.tx) {
      co_return;
    }
    // Sent before the drop, so it must still arrive ahead of the end of the stream.
    stand_in_->notify("before\n");
    stand_in_->drop_link();
    // What arrived before the drop is still delivered, then the end.
    auto first = co_await s.tx->receive(5s);
    EXPECT_EQ(first.message, "before\n");
    auto end = co_await s.tx->receive(5s);
    EXPECT_EQ(end.outcome, Outcome::closed);
    EXPECT_FALSE(co_await s.peripheral->is_connected());
    const auto wrote = co_await s.peripheral->write_without_response(s.rx, "AZD;");
    EXPECT_FALSE(wrote);
    // Nothing reached the echo in this test: the only write came after the drop and failed.
    EXPECT_TRUE(written_.empty());
  }());
}

TEST_F(BluezCentralTest, DeviceVanishingClosesTheStream) {
  start_stand_in();
  run([&]() -> net::awaitable<void> {
    auto s = co_await open_session();
    if (!s.tx) {
      co_return;
    }
    // The device object vanishing, with no disconnect first, must also end the stream.
    stand_in_->remove_device();
    auto end = co_await s.tx->receive(5s);
    EXPECT_EQ(end.outcome, Outcome::closed);
    EXPECT_FALSE(co_await s.peripheral->is_connected());
  }());
}

TEST_F(BluezCentralTest, DisconnectEndsTheLink) {
  start_stand_in();
  run([&]() -> net::awaitable<void> {
    auto s = co_await open_session();
    if (!s.tx) {
      co_return;
    }
    const auto done = co_await s.peripheral->disconnect();
    EXPECT_TRUE(done) << done.error();
    auto end = co_await s.tx->receive(5s);
    EXPECT_EQ(end.outcome, Outcome::closed);
    EXPECT_FALSE(co_await s.peripheral->is_connected());
    EXPECT_FALSE(stand_in_->connected());
  }());
}

TEST_F(BluezCentralTest, AMissingCharacteristicIsAbsentFromDiscovery) {
  struct Case {
    bool missing_rx;
    std::string_view present;
    std::string_view absent;
  };
  for (const Case& c : {Case{true, sim::nus_tx_uuid, sim::nus_rx_uuid},
                        Case{false, sim::nus_rx_uuid, sim::nus_tx_uuid}}) {
    SCOPED_TRACE(c.absent);
    TearDown();
    SetUp();
    sim::StandInOptions options;
    options.faults.missing_rx = c.missing_rx;
    // missing_tx is the opposite of missing_rx, so each case removes exactly one of RX and TX.
    options.faults.missing_tx = !c.missing_rx;
    start_stand_in(options);
    run([&]() -> net::awaitable<void> {
      // open_session is not used here because it expects both RX and TX and would record a
      // failure.
      const auto found = co_await scan_for("Brantle");
      EXPECT_TRUE(found);
      if (!found) {
        co_return;
      }
      auto peripheral = co_await central_->connect(*found, 15s);
      EXPECT_TRUE(peripheral) << peripheral.error();
      const auto characteristics = co_await (*peripheral)->discover();
      EXPECT_TRUE(characteristics) << characteristics.error();
      const auto has = [&](std::string_view uuid) {
        return std::any_of(characteristics->begin(), characteristics->end(),
                           [&](const CharacteristicInfo& i) { return i.uuid == uuid; });
      };
      EXPECT_TRUE(has(c.present));
      EXPECT_FALSE(has(c.absent));
    }());
  }
}

TEST_F(BluezCentralTest, ConnectFailsWithTheStacksErrorOrItsTimeOut) {
  sim::StandInOptions options;
  options.faults.connect_fails = true;
  start_stand_in(options);
  run([&]() -> net::awaitable<void> {
    const auto found = co_await scan_for("Brantle");
    EXPECT_TRUE(found);
    if (!found) {
      co_return;
    }
    const auto refused = co_await central_->connect(*found, 15s);
    EXPECT_FALSE(refused);
    // The stack's error name comes through unchanged; the ternary avoids reading error() from a
    // success.
    EXPECT_EQ(refused ? "" : refused.error(), "le-connection-abort-by-local");

    // Slower than the caller's time-out: the attempt is called off.
    stand_in_->set_faults({.connect_delay = 3s});
    const auto started = std::chrono::steady_clock::now();
    const auto slow = co_await central_->connect(*found, 300ms);
    EXPECT_FALSE(slow);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    co_await sleep(100ms);
    EXPECT_FALSE(stand_in_->connected());

    // A slow connection within the time-out is made.
    stand_in_->set_faults({.connect_delay = 200ms});
    const auto made = co_await central_->connect(*found, 15s);
    EXPECT_TRUE(made) << made.error();
    EXPECT_TRUE(stand_in_->connected());
  }());
}

}  // namespace
}  // namespace tarnwick::ble
