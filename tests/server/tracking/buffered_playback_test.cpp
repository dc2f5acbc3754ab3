// Buffered playback against the Brantle firmware model, through the real
// driver over the in-memory central, on a simulated clock that the firmware
// shares: every status the session publishes is recorded in order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "in_memory_brantle.hpp"
#include "positioner/brantle.hpp"
#include "simulated_clock.hpp"
#include "support/run_on.hpp"
#include "synthetic_pass.hpp"
#include "tracking/buffered_playback.hpp"

namespace tarnwick::testing {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Point = sim::BrantleFirmware::Point;
using Published = std::pair<SessionState, std::string>;

// Every test reads AOS and LOS from this pass; LOS is dereferenced without a check, so the fixture
// relies on it being set.
const Pass& pass = synthetic_pass;

// Each test gets a Brantle firmware model reached through the real positioner driver. The model
// and the playback share clock_, so nothing moves until a test advances that clock. The test
// thread is left free to step the clock and inspect the firmware's command log.
class BufferedPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two threads run ioc_ so the playback coroutine and the firmware model progress while the
    // test thread blocks in run() or settle(); work_ keeps run() from returning while the context
    // is idle.
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
    // The source hands back the in-memory central, so connect_positioner reaches the firmware
    // model instead of searching for a device.
    CentralSource source =
        [c = brantle_.central]() -> net::awaitable<Result<std::shared_ptr<ble::Central>>> {
      co_return c;
    };
    // run() blocks until the coroutine finishes; a failed connection ends SetUp with its error
    // text.
    auto p = run(connect_positioner({RotatorKind::brantle, "", 0}, 5s, source));
    ASSERT_TRUE(p) << p.error();
    positioner_.emplace(*p);
    // The session frame enables the axes in standby before playback.
    ASSERT_TRUE(run(positioner_->enable_axis(Axis::az)));
    ASSERT_TRUE(run(positioner_->enable_axis(Axis::el)));
    // Quick axes, so that prepositioning takes half a second unless a test
    // slows it down.
    brantle_.firmware->set_slew_rates(360, 180);
    plan_.satellite_name = "TESTSAT";
    plan_.elements = synthetic_leo();
    plan_.station = synthetic_station;
    plan_.aos = pass.aos_time;
    plan_.los = pass.los_time;
    // With a 5 s step, expected_points' default step_s of 5 matches what the session uploads.
    plan_.track_step_s = 5;
  }
  // The order matters: the playback is asked to stop and given up to 5 s to finish, and the
  // positioner is released while the threads still run. Only then is the work guard dropped, the
  // context stopped and the threads joined.
  void TearDown() override {
    stop_.request_stop();
    if (result_.valid()) {
      result_.wait_for(5s);
    }
    positioner_.reset();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }

  // Runs `op` on ioc_ through run_on and returns its value to the test thread; SetUp and the stop
  // tests use it for one-off positioner calls.
  template <class T>
  T run(net::awaitable<T> op) {
    return tarnwick::testing::run_on(ioc_, std::move(op));
  }

  // Spawns play_buffered_track on a fresh strand of ioc_, with a status callback that appends to
  // published_ under mutex_. That callback runs on the io threads while the test reads. settle()
  // afterwards lets the steps due at the start instant finish, which tests check right after
  // start().
  void start() {
    auto buffer = positioner_->track_buffer();
    result_ = net::co_spawn(
        net::make_strand(ioc_),
        [this, buffer]() -> net::awaitable<Status> {
          auto work =
              play_buffered_track(PlaybackContext{plan_, *buffer, *clock_,
                                                  [this](SessionState s, std::string m) {
                                                    std::lock_guard lock(mutex_);
                                                    published_.emplace_back(s, std::move(m));
                                                  },
                                                  stop_.get_token()});
          co_return co_await std::move(work);
        },
        net::use_future);
    settle();
  }

  // A zero timeout makes this a non-blocking check of whether the playback coroutine has returned.
  bool ended() const { return result_.wait_for(0s) == std::future_status::ready; }
  // Waits until the playback sleeps with nothing due, or has ended.
  void settle() {
    // The limit is 5 s of real time, not simulated time: it catches a playback that never goes
    // idle.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!ended() && !clock_->idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the playback did not settle";
      std::this_thread::sleep_for(1ms);
    }
  }
  // Moves the clock on in steps of `step`, settling after each.
  void run_for(std::chrono::nanoseconds d, std::chrono::nanoseconds step = 500ms) {
    // The clock moves in whole steps until at least `d` has passed, so run_for(61s, 1s) makes 61
    // advances and run_for(1s) with the 500 ms default makes two. It stops early once the playback
    // ends.
    for (std::chrono::nanoseconds done{}; done < d && !ended(); done += step) {
      clock_->advance(step);
      settle();
    }
  }
  void run_until(const std::function<bool()>& done, std::chrono::nanoseconds limit,
                 std::chrono::nanoseconds step = 500ms) {
    // The condition is checked before each step, and `limit` counts simulated time: with limit 20s
    // and 500 ms steps, at most 40 advances happen before the assertion fails.
    for (std::chrono::nanoseconds spent{}; !done() && !ended(); spent += step) {
      ASSERT_LT(spent, limit) << "not reached in simulated time";
      clock_->advance(step);
      settle();
    }
  }
  // Waits up to 5 s of real time for the playback's Status before taking it from the future.
  Status result() {
    EXPECT_EQ(result_.wait_for(5s), std::future_status::ready);
    return result_.get();
  }
  std::vector<Published> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }
  // Returns the statuses so far and empties the record, so the next check sees only what follows.
  std::vector<Published> take_published() {
    std::lock_guard lock(mutex_);
    return std::exchange(published_, {});
  }
  // An empty string stands for "nothing published yet", which no condition passed to run_until
  // expects.
  std::string last_message() {
    std::lock_guard lock(mutex_);
    return published_.empty() ? "" : published_.back().second;
  }
  // Counts exact matches in the firmware's command log, so "TSPT2700,100,0" matches only that
  // point with those fields.
  std::size_t count(const std::string& command) const {
    auto all = brantle_.firmware->commands();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), command));
  }
  // What the station should upload for [from, to] with `reference` as time 0.
  std::vector<Point> expected_points(UtcTime reference, UtcTime from, UtcTime to,
                                     std::int64_t step_s = 5) {
    FlipState flip;
    auto samples = track_samples(plan_.station, plan_.elements, reference, from, to, step_s,
                                 plan_.flip ? Flip::on : Flip::off, flip)
                       .value();
    std::vector<Point> out;
    for (const auto& s : samples) {
      out.push_back({s.az_tenths, s.el_tenths, static_cast<std::uint32_t>(s.t_ms)});
    }
    return out;
  }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  // The session starts 20 s before AOS unless a test moves the clock with set() before start().
  std::shared_ptr<SimulatedClock> clock_ = std::make_shared<SimulatedClock>(pass.aos_time - 20s);
  // The firmware model reads its time from the same simulated clock, so its track time and the
  // session's sleeps advance together.
  sim::InMemoryBrantle brantle_ = sim::make_in_memory_brantle(
      ioc_.get_executor(), [c = clock_] { return c->now().time_since_epoch(); });
  std::optional<Positioner> positioner_;
  TrackSessionPlan plan_;
  std::stop_source stop_;
  std::future<Status> result_;
  std::mutex mutex_;
  std::vector<Published> published_;
};

// The stow becomes the firmware point {2700, 100, 0}: azimuth -90 reduced to 270.0 degrees is 2700
// tenths, elevation 10.04 is 100 tenths, and track time 0.
TEST_F(BufferedPlayback, PrepositionsBeforeAosStartsAtAosAndStowsAfterTheLastPoint) {
  plan_.stow = Pointing{-90, 10.04};  // azimuth reduced: 270.0
  start();
  EXPECT_THAT(take_published(),
              ElementsAre(Published{SessionState::prepass, "uploading rise point"},
                          Published{SessionState::prepass, "prepositioning"}));
  // The first chunk: 120 s from AOS.
  EXPECT_EQ(brantle_.firmware->points_taken(),
            expected_points(pass.aos_time, pass.aos_time, pass.aos_time + 120s));
  // Prepositioning with the quick slew rates ends within 20 s of simulated time, still before AOS.
  run_until([&] { return last_message() == "prepositioned, waiting for AOS"; }, 20s);
  EXPECT_EQ(count("TSGO"), 0u);
  EXPECT_EQ(brantle_.firmware->track_state(), "PREPOSITIONED");
  take_published();

  // AOS: playback starts, its track time counting from AOS.
  clock_->set(pass.aos_time);
  settle();
  EXPECT_EQ(count("TSGO"), 1u);
  auto p = take_published();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[0], (Published{SessionState::aos, "starting playback"}));
  EXPECT_EQ(p[1], (Published{SessionState::tracking, "playing"}));
  EXPECT_EQ(p[2].first, SessionState::tracking);
  // The first chunk holds 25 points, [0, 120] s at 5 s steps; 24 left with the next in 5000 ms
  // means the point at 0 was taken at AOS.
  EXPECT_EQ(p[2].second, "24 buffered, next in 5000ms");

  // The buffer stays about two minutes ahead of the firmware's clock.
  run_for(61s, 1s);
  // The end is capped at LOS because no pass point lies past it.
  EXPECT_EQ(brantle_.firmware->points_taken(),
            expected_points(pass.aos_time, pass.aos_time,
                            std::min(pass.aos_time + 245s, *pass.los_time)));
  // The limit gives the whole pass plus 120 s of simulated time, moving in 1 s steps.
  run_until([&] { return ended(); }, *pass.los_time - pass.aos_time + 120s, 1s);
  ASSERT_TRUE(result()) << result().error();

  auto taken = brantle_.firmware->points_taken();
  ASSERT_FALSE(taken.empty());
  // The stow point comes last, after every pass point, at track time 0.
  EXPECT_EQ(taken.back(), (Point{2700, 100, 0}));
  taken.pop_back();
  EXPECT_EQ(taken, expected_points(pass.aos_time, pass.aos_time, *pass.los_time));
  p = published();
  EXPECT_EQ(p.back(), (Published{SessionState::los, "pass complete"}));
  EXPECT_EQ(p[p.size() - 2], (Published{SessionState::tracking, "LOS -- stowing"}));
  // The stow is sent exactly once once the pass points run out.
  EXPECT_EQ(count("TSPT2700,100,0"), 1u);
}

// Starting 60 s after AOS with 8 s of prepositioning, each attempt finishes late. Two resyncs
// happen, then the session starts anyway, so three uploads give three TSNEW.
TEST_F(BufferedPlayback, ALateStartResyncsTwiceAtMostAndThenStartsBehind) {
  clock_->set(pass.aos_time + 60s);
  brantle_.firmware->set_prepositioning_time(8s);
  start();
  run_until([&] { return count("TSGO") == 1; }, 60s);
  const auto late = [](int n) {
    return Published{SessionState::prepass,
                     "prepositioning finished late -- resyncing track to current time (attempt " +
                         std::to_string(n) + "/2)"};
  };
  const Published uploading{SessionState::prepass, "uploading rise point"};
  const Published prepositioning{SessionState::prepass, "prepositioning"};
  auto p = published();
  ASSERT_GE(p.size(), 11u);
  EXPECT_THAT(std::vector<Published>(p.begin(), p.begin() + 11),
              ElementsAre(uploading, prepositioning, late(1), uploading, prepositioning, late(2),
                          uploading, prepositioning,
                          Published{SessionState::prepass,
                                    "still behind after resyncing -- starting now, will catch up "
                                    "shortly"},
                          Published{SessionState::aos, "starting playback"},
                          Published{SessionState::tracking, "playing"}));
  EXPECT_EQ(count("TSNEW"), 3u);
  // Each resync uploads a fresh track from its own start instant: the last
  // one began 16 s after the session. Being behind, the first refill after
  // "TSGO" already adds the next chunk.
  const auto taken = brantle_.firmware->points_taken();
  // The session began at AOS + 60 s, and two resyncs of 8 s each move the last start to AOS + 76
  // s.
  const UtcTime t0 = pass.aos_time + 76s;
  const auto expected = expected_points(t0, t0, std::min(t0 + 245s, *pass.los_time));
  // The first 50 points are the two discarded uploads, 25 points each, [t0, t0 + 120] s at 5 s
  // steps; only the last upload's points follow them.
  ASSERT_EQ(taken.size(), 50 + expected.size());
  EXPECT_EQ(std::vector<Point>(taken.begin() + 50, taken.end()), expected);
}

// The second upload has already gone out when the delay is dropped to zero, so only its
// prepositioning is quick and a single resync message appears.
TEST_F(BufferedPlayback, OneResyncWhenTheSecondPrepositioningIsQuick) {
  clock_->set(pass.aos_time + 60s);
  brantle_.firmware->set_prepositioning_time(8s);
  start();
  run_until([&] { return count("TSNEW") == 2; }, 30s);
  brantle_.firmware->set_prepositioning_time(0s);
  run_until([&] { return count("TSGO") == 1; }, 30s);
  auto p = published();
  ASSERT_GE(p.size(), 7u);
  EXPECT_EQ(p[2].second,
            "prepositioning finished late -- resyncing track to current time (attempt 1/2)");
  EXPECT_THAT(std::vector<Published>(p.begin() + 3, p.begin() + 7),
              ElementsAre(Published{SessionState::prepass, "uploading rise point"},
                          Published{SessionState::prepass, "prepositioning"},
                          Published{SessionState::aos, "starting playback"},
                          Published{SessionState::tracking, "playing"}));
}

// With room for two points, the refusal of the third does not stop prepositioning: TSPREP follows
// it directly in the command log.
TEST_F(BufferedPlayback, AFullBufferKeepsTheRestPendingUntilTheNextRefill) {
  brantle_.firmware->set_capacity(2);
  start();
  // The third point of the first chunk is refused; nothing after it is sent.
  auto first = expected_points(pass.aos_time, pass.aos_time, pass.aos_time + 120s);
  EXPECT_THAT(brantle_.firmware->points_taken(), ElementsAre(first[0], first[1]));
  const auto third =
      fmt::format("TSPT{},{},{}", first[2].az_tenths, first[2].el_tenths, first[2].t_ms);
  EXPECT_EQ(count(third), 1u);
  const auto sent = brantle_.firmware->commands();
  const auto at = std::find(sent.begin(), sent.end(), third);
  ASSERT_NE(at, sent.end());
  EXPECT_EQ(*(at + 1), "TSPREP");

  run_until([&] { return count("TSGO") == 1; }, 40s);
  // Playback has taken the first point, so the next refill offers the rest
  // again and the freed place takes one.
  EXPECT_EQ(count(third), 2u);
  EXPECT_EQ(brantle_.firmware->points_taken().size(), 3u);
  run_for(30s, 1s);
  // Each played point frees one place, so after 30 more simulated seconds the first nine points of
  // the chunk are in, in order, without any underrun.
  EXPECT_EQ(brantle_.firmware->points_taken(),
            std::vector<Point>(first.begin(), first.begin() + 9));
  for (const auto& [state, message] : published()) {
    EXPECT_NE(message, "buffer underrun -- resuming");
  }
}

// set_full_after with the current count makes the firmware refuse every further point, so playback
// runs dry; lifting it lets the next refill restore PLAYING within 2 s.
TEST_F(BufferedPlayback, AnUnderrunResumesOnceTheBufferIsFilledAgain) {
  clock_->set(pass.aos_time - 1s);
  start();
  run_until([&] { return count("TSGO") == 1; }, 40s);
  brantle_.firmware->set_full_after(brantle_.firmware->points_taken().size());
  run_until([&] { return last_message() == "buffer underrun -- resuming"; }, 180s, 1s);
  EXPECT_EQ(brantle_.firmware->track_state(), "UNDERRUN");
  brantle_.firmware->set_full_after(std::nullopt);
  run_for(2s, 1s);
  EXPECT_EQ(brantle_.firmware->track_state(), "PLAYING");
  EXPECT_THAT(last_message(), ::testing::MatchesRegex("[0-9]+ buffered, next in [0-9]+ms"));
  EXPECT_FALSE(ended());
}

// LOS is moved to AOS + 150 s. The test waits until every pass point is in, then has the firmware
// refuse all points: the stow {1800, 0, 0} is offered three times in three simulated seconds, and
// the fourth offer after the refusals are lifted is taken.
TEST_F(BufferedPlayback, AStowPointRefusedAsFullIsOfferedAgain) {
  plan_.los = pass.aos_time + 150s;
  plan_.stow = Pointing{180, 0};
  clock_->set(pass.aos_time - 1s);
  start();
  run_until([&] { return count("TSGO") == 1; }, 40s);
  const auto all = expected_points(pass.aos_time, pass.aos_time, *plan_.los);
  run_until([&] { return brantle_.firmware->points_taken().size() == all.size(); }, 60s, 1s);
  brantle_.firmware->set_full_after(0);
  run_for(3s, 1s);
  EXPECT_EQ(count("TSPT1800,0,0"), 3u);
  brantle_.firmware->set_full_after(std::nullopt);
  run_until([&] { return ended(); }, 180s, 1s);
  ASSERT_TRUE(result());
  EXPECT_EQ(count("TSPT1800,0,0"), 4u);
  auto taken = brantle_.firmware->points_taken();
  EXPECT_EQ(taken.back(), (Point{1800, 0, 0}));
  EXPECT_EQ(published().back(), (Published{SessionState::los, "pass complete"}));
}

// LOS at AOS + 30 s with one-second steps gives 31 points, 0 through 30 s inclusive, and no stow
// point among the TSPT commands.
TEST_F(BufferedPlayback, WithoutStowTheLastPointPlayedEndsThePass) {
  plan_.los = pass.aos_time + 30s;
  plan_.track_step_s = 0;  // one second
  clock_->set(pass.aos_time - 1s);
  start();
  EXPECT_EQ(brantle_.firmware->points_taken(),
            expected_points(pass.aos_time, pass.aos_time, *plan_.los, 1));
  run_until([&] { return ended(); }, 120s, 1s);
  ASSERT_TRUE(result());
  auto p = published();
  EXPECT_EQ(p.back(), (Published{SessionState::los, "pass complete"}));
  // Only the firmware's track time past the last point ends it.
  EXPECT_EQ(brantle_.firmware->track_state(), "UNDERRUN");
  const auto sent = brantle_.firmware->commands();
  EXPECT_EQ(
      std::count_if(sent.begin(), sent.end(), [](const auto& c) { return c.starts_with("TSPT"); }),
      31);
}

// A stow is set, yet without LOS no stow is sent: the points taken equal the pass points alone,
// chunk after chunk, and the track keeps playing.
TEST_F(BufferedPlayback, WithoutLosChunksGoOnAndNoStowIsSent) {
  plan_.los.reset();
  plan_.stow = Pointing{0, 0};
  clock_->set(pass.aos_time - 1s);
  start();
  run_until([&] { return count("TSGO") == 1; }, 40s);
  run_for(400s, 1s);
  EXPECT_FALSE(ended());
  const auto taken = brantle_.firmware->points_taken();
  EXPECT_EQ(taken, expected_points(pass.aos_time, pass.aos_time, pass.aos_time + 620s));
  EXPECT_EQ(brantle_.firmware->track_state(), "PLAYING");
}

// ts_stop goes to the firmware directly, not through stop_; the session learns of it only from the
// firmware's ABORTED state while it waits on the 5 s prepositioning.
TEST_F(BufferedPlayback, StopEndsItThroughTheFirmwareStatus) {
  auto buffer = positioner_->track_buffer();
  brantle_.firmware->set_prepositioning_time(5s);
  start();
  ASSERT_TRUE(run(buffer->ts_stop()));
  run_for(1s);
  ASSERT_TRUE(ended());
  EXPECT_EQ(result().error(), "prepositioning failed: firmware state is ABORTED");
}

// Stopping after TSGO gives a different error than stopping during prepositioning.
TEST_F(BufferedPlayback, StopDuringPlaybackAbortsTheTrack) {
  auto buffer = positioner_->track_buffer();
  clock_->set(pass.aos_time - 1s);
  start();
  run_until([&] { return count("TSGO") == 1; }, 40s);
  ASSERT_TRUE(run(buffer->ts_stop()));
  run_for(1s, 1s);
  ASSERT_TRUE(ended());
  EXPECT_EQ(result().error(), "track aborted");
}

// An AOS after LOS leaves no samples, so start() alone ends the playback without advancing the
// clock.
TEST_F(BufferedPlayback, RefusalsEndIt) {
  plan_.aos = *pass.los_time + 1s;  // a target whose AOS lies after its LOS
  clock_->set(*pass.los_time - 10s);
  start();
  EXPECT_EQ(result().error(), "generated an empty track -- pass is over");
}

// The firmware refuses TSPREP while an axis is disabled, and its reply text is carried into the
// error.
TEST_F(BufferedPlayback, PrepositioningRefusedByDisabledAxes) {
  ASSERT_TRUE(run(positioner_->disable_axis(Axis::el)));
  start();
  EXPECT_EQ(result().error(), "TSPREP rejected: ERR:DISABLED");
}

}  // namespace
}  // namespace tarnwick::testing
