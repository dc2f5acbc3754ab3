// The Brantle firmware model through the real driver, over the in-memory
// central, on a clock the test steps.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "in_memory_brantle.hpp"
#include "positioner/brantle.hpp"
#include "positioner/positioner.hpp"
#include "support/run_on.hpp"

namespace tarnwick::sim {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Point = BrantleFirmware::Point;

// Each test gets a fresh in-memory Brantle, a positioner connected through it, and its track
// buffer. The firmware's clock moves only when a test calls advance, so motion and track timing
// are exact.
class BrantleFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      // Two threads run the context for the whole test; the work guard keeps run from returning
      // while the context is idle between requests.
      threads_.emplace_back([this] { ioc_.run(); });
    }
    // Hands back the in-memory central each time it is asked, so the positioner connects through
    // it.
    CentralSource source =
        [c = brantle_.central]() -> net::awaitable<Result<std::shared_ptr<ble::Central>>> {
      co_return c;
    };
    auto p = run(connect_positioner({RotatorKind::brantle, "", 0}, 5s, source));
    // Stops the test here, before positioner_ or buffer_ is used.
    ASSERT_TRUE(p) << p.error();
    positioner_.emplace(*p);
    buffer_ = positioner_->track_buffer();
  }
  void TearDown() override {
    // Driver objects go first, while the threads still run the context. Releasing the guard and
    // stopping the context then lets both run calls return, so the joins finish.
    positioner_.reset();
    buffer_.reset();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }

  template <class T>
  T run(net::awaitable<T> op) {
    return tarnwick::testing::run_on(ioc_, std::move(op));
  }

  // The firmware reads now_ns_ through the lambda passed to make_in_memory_brantle; nothing else
  // moves it.
  void advance(std::chrono::nanoseconds d) { now_ns_ += d.count(); }
  const Positioner& p() { return *positioner_; }
  // Marks a failed request but returns "", so the comparison that follows fails with readable text
  // instead of the test crashing on the error.
  std::string ok(net::awaitable<Result<std::string>> op) {
    auto r = run(std::move(op));
    EXPECT_TRUE(r) << r.error();
    return r.value_or("");
  }
  brantle::TrackStatus status() {
    auto s = run(buffer_->ts_status());
    EXPECT_TRUE(s) << s.error();
    return s.value_or(brantle::TrackStatus{});
  }
  void enable_both() {
    EXPECT_EQ(ok(p().enable_axis(Axis::az)), "ACK");
    EXPECT_EQ(ok(p().enable_axis(Axis::el)), "ACK");
  }
  // A track of `n` points a second apart, from (100, 10) upward.
  void upload(int n, std::int32_t first_t_ms = 0) {
    // Point i is (1000 + 10i, 100 + 10i) at first_t_ms + 1000i. The checks below read these as
    // tenths of a degree: 1010 is later an azimuth of 101.0.
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ok(buffer_->ts_point(1000 + 10 * i, 100 + 10 * i, first_t_ms + 1000 * i)), "ACK");
    }
  }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  // Atomic because the test thread writes it while context threads read it. It starts at 10^12 ns,
  // that is 1000 s, and is declared before brantle_, which captures it.
  std::atomic<std::int64_t> now_ns_{1'000'000'000'000};
  InMemoryBrantle brantle_ = make_in_memory_brantle(
      ioc_.get_executor(), [this] { return std::chrono::nanoseconds(now_ns_.load()); });
  std::optional<Positioner> positioner_;
  std::shared_ptr<TrackBuffer> buffer_;
};

TEST_F(BrantleFirmwareTest, AxesMoveAtTheirSlewRateOnlyWhileEnabled) {
  BrantleFirmware& fw = *brantle_.firmware;
  EXPECT_EQ(ok(p().firmware_version()), BrantleFirmware::version);
  EXPECT_EQ(ok(p().goto_axis(Axis::az, 90)), "ERR:DISABLED");
  enable_both();
  EXPECT_EQ(ok(p().goto_azel(90, 20)), "ACK");
  // Starting from 0, 2 s at those rates gives azimuth 20 and elevation 10.
  advance(2s);  // 10 and 5 degrees per second
  auto az = run(p().axis_status(Axis::az)).value();
  EXPECT_EQ(az.degrees, 20.0);
  // 20 * 800/9 = 1777.8, reported as 1778.
  EXPECT_EQ(az.encoder_count, 1778);  // 20 * 88.88...
  EXPECT_FALSE(az.homed);
  EXPECT_EQ(run(p().axis_status(Axis::el)).value().degrees, 10.0);
  // After 12 s in all, both axes have reached their targets and stopped: azimuth at 9 s, elevation
  // at 4 s.
  advance(10s);
  EXPECT_EQ(run(p().axis_status(Axis::az)).value().degrees, 90.0);
  EXPECT_EQ(run(p().axis_status(Axis::el)).value().degrees, 20.0);

  // Homing declares the current angle; the encoder keeps counting.
  EXPECT_EQ(ok(p().home_axis(Axis::az, 100)), "ACK");
  az = run(p().axis_status(Axis::az)).value();
  // 8000 = 90 * 800/9, counted from the angle the axis actually moved, while degrees now reads the
  // declared 100.
  EXPECT_EQ(az, (AxisStatus{100.0, 8000, true}));

  // Jogging runs at the count rate until stopped.
  EXPECT_EQ(ok(p().set_jog_velocity(Axis::el, 1.5)), "ACK");
  EXPECT_EQ(ok(p().jog(Axis::el, -2.25)), "ACK");
  advance(2s);
  // Elevation falls from 20 to 15.5 in 2 s, 2.25 degrees a second; axis(true) follows the el
  // commands here.
  EXPECT_NEAR(fw.axis(true).degrees, 15.5, 1e-9);
  EXPECT_EQ(ok(p().stop_axis(Axis::el)), "ACK");
  advance(2s);
  EXPECT_NEAR(fw.axis(true).degrees, 15.5, 1e-9);
  EXPECT_EQ(ok(p().disable_axis(Axis::el)), "ACK");
  EXPECT_FALSE(fw.axis(true).enabled);
  EXPECT_EQ(ok(p().jog(Axis::el, 1)), "ERR:DISABLED");
}

TEST_F(BrantleFirmwareTest, ATrackIsPrepositionedPlayedAndStowed) {
  BrantleFirmware& fw = *brantle_.firmware;
  EXPECT_EQ(ok(buffer_->ts_new()), "ACK");
  EXPECT_EQ(status(), (brantle::TrackStatus{"IDLE", 0, 0, 0}));
  upload(3);
  // Prepositioning needs enabled axes, and go needs a finished preposition.
  EXPECT_EQ(ok(buffer_->ts_prep()), "ERR:DISABLED");
  enable_both();
  EXPECT_EQ(ok(buffer_->ts_go()), "ERR:NOT PREPOSITIONED");
  EXPECT_EQ(ok(buffer_->ts_prep()), "ACK");
  EXPECT_EQ(status(), (brantle::TrackStatus{"PREPOSITIONING", 3, 0, 0}));
  // Going from 0 to the first point, azimuth needs 10 s at 10 per second and elevation only 2 s,
  // so azimuth sets when prepositioning ends.
  advance(9s);  // 100 degrees of azimuth at 10 per second
  EXPECT_EQ(status().state, "PREPOSITIONING");
  advance(1s);
  EXPECT_EQ(status(), (brantle::TrackStatus{"PREPOSITIONED", 3, 0, 0}));

  EXPECT_EQ(ok(buffer_->ts_go()), "ACK");
  advance(1500ms);
  // At 1.5 s the points for 0 and 1000 ms are used and one is left. The figures fit points queued,
  // the next point's time and the track clock in ms.
  EXPECT_EQ(status(), (brantle::TrackStatus{"PLAYING", 1, 2000, 1500}));
  advance(1s);
  // At 2.5 s the 2000 ms point has passed with nothing queued; the track clock keeps running.
  EXPECT_EQ(status(), (brantle::TrackStatus{"UNDERRUN", 0, 2000, 2500}));
  // More points resume playback.
  upload(2, 3000);
  // The new points at 3000 and 4000 ms resume play at once, with two queued.
  EXPECT_EQ(status(), (brantle::TrackStatus{"PLAYING", 2, 3000, 2500}));
  advance(2s);
  EXPECT_EQ(status().state, "UNDERRUN");
  // At 4.5 s both have passed, and azimuth rests on the last point, 1010 tenths.
  EXPECT_NEAR(fw.axis(false).degrees, 101.0, 1e-9);

  // The stow point: time 0 after the last point.
  EXPECT_EQ(ok(buffer_->ts_point(0, 50, 0)), "ACK");
  EXPECT_EQ(status().state, "STOWING");
  // Reaching azimuth 0 and elevation 5 takes about 10.1 s at 10 per second, well within 20 s.
  advance(20s);
  EXPECT_EQ(status().state, "DONE");
  EXPECT_EQ(fw.axis(false).degrees, 0.0);
  EXPECT_EQ(fw.axis(true).degrees, 5.0);
  // points_taken keeps every accepted point in order, the stow point included.
  EXPECT_THAT(fw.points_taken(),
              ElementsAre(Point{1000, 100, 0}, Point{1010, 110, 1000}, Point{1020, 120, 2000},
                          Point{1000, 100, 3000}, Point{1010, 110, 4000}, Point{0, 50, 0}));
  EXPECT_EQ(ok(buffer_->ts_clear()), "ACK");
  EXPECT_EQ(status(), (brantle::TrackStatus{"IDLE", 0, 0, 0}));
}

TEST_F(BrantleFirmwareTest, StopAbortsAndAFullBufferRefusesPoints) {
  BrantleFirmware& fw = *brantle_.firmware;
  enable_both();
  ok(buffer_->ts_new());
  // A capacity of 2 holds the two uploaded points, so the third is refused.
  fw.set_capacity(2);
  upload(2);
  EXPECT_EQ(ok(buffer_->ts_point(0, 0, 5000)), "NAK:FULL");
  fw.set_capacity(BrantleFirmware::default_capacity);
  // With two points held, full_after(3) admits one more and refuses the rest.
  fw.set_full_after(3);
  EXPECT_EQ(ok(buffer_->ts_point(0, 0, 5000)), "ACK");
  EXPECT_EQ(ok(buffer_->ts_point(0, 0, 6000)), "NAK:FULL");
  EXPECT_EQ(ok(buffer_->ts_point(0, 0, 7000)), "NAK:FULL");
  fw.set_full_after(std::nullopt);

  // Replaces the computed travel time, so 7 s is still short of it.
  fw.set_prepositioning_time(8s);
  ok(buffer_->ts_prep());
  advance(7s);
  EXPECT_EQ(status().state, "PREPOSITIONING");
  EXPECT_EQ(ok(buffer_->ts_stop()), "ACK");
  // ABORTED stays after the 8 s have passed, and go stays refused until ts_new returns the buffer
  // to IDLE.
  EXPECT_EQ(status().state, "ABORTED");
  advance(5s);
  EXPECT_EQ(status().state, "ABORTED");
  EXPECT_EQ(ok(buffer_->ts_go()), "ERR:NOT PREPOSITIONED");
  EXPECT_EQ(ok(buffer_->ts_new()), "ACK");
  EXPECT_EQ(status(), (brantle::TrackStatus{"IDLE", 0, 0, 0}));
}

TEST_F(BrantleFirmwareTest, FaultsOnTheWire) {
  BrantleFirmware& fw = *brantle_.firmware;
  // Replies cut into payloads of 4 bytes cross notifications.
  fw.set_mtu(4);
  EXPECT_EQ(ok(p().firmware_version()), BrantleFirmware::version);
  fw.set_mtu(0);
  fw.set_garbage(true);
  // The garbage bytes are quoted in the driver's error.
  EXPECT_EQ(run(p().firmware_version()).error(), "unexpected response to VER: ~#?%&");
  fw.set_garbage(false);
  fw.set_silent(true);
  EXPECT_EQ(run(p().stop_axis(Axis::az)).error(), "timed out waiting for a response to 'AZS'");
  fw.set_silent(false);
  EXPECT_EQ(ok(p().stop_axis(Axis::az)), "ACK");
  // commands() records every command received, including the VER answered with garbage and the
  // unanswered AZS.
  EXPECT_THAT(fw.commands(), ElementsAre("VER", "VER", "AZS", "AZS"));
}

}  // namespace
}  // namespace tarnwick::sim
