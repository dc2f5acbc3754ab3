/*
 * Drives a positioner's on-board track buffer through one pass. Playback prepares a new track
 * (first window uploaded, prepositioning polled to completion), waits for AOS or resyncs when
 * prepositioning finished late, then sends TSGO. After that it loops once a second, refilling the
 * buffer and reading the firmware status until the firmware reports the end. Points come in
 * windows of up to 120 s from a cursor that only moves forward, with one propagator and one flip
 * state for the pass. Points refused as full stay pending and are offered again; a stop request
 * returns success at the next check.
 */
#include "tracking/buffered_playback.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "orbits/observer.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"
#include "positioner/brantle_codec.hpp"

namespace tarnwick {

namespace net = boost::asio;

namespace {

// A reply starting with ERR or NAK is a rejection; callers test NAK:FULL first, because a full
// buffer means retry later, not fail.
bool refused(std::string_view reply) {
  return reply.starts_with("ERR") || reply.starts_with("NAK");
}

// Converts degrees to tenths of a degree, rounded and clamped into int32, so 12.3 gives 123 and a
// huge angle saturates at the int32 limit instead of overflowing.
std::int32_t tenths(double deg) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      brantle::round_saturating(deg * 10.0), std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
}

// fmod keeps the sign of its input, so -10 stays -10 and is lifted to 350, while 725 gives 5.
double reduce_360(double deg) {
  const double r = std::fmod(deg, 360.0);
  return r < 0 ? r + 360.0 : r;
}

class Playback {
 public:
  // A step of 0 or below is raised to one second, so the cursor always advances.
  explicit Playback(PlaybackContext ctx)
      : ctx_(std::move(ctx)),
        observer_(ctx_.plan.station),
        step_s_(std::max<std::int64_t>(ctx_.plan.track_step_s, 1)) {}

  net::awaitable<Status> run() {
    auto started = co_await start();
    if (!started || stopped()) {
      co_return started;
    }
    co_return co_await watch();
  }

 private:
  bool stopped() const { return ctx_.stop.stop_requested(); }
  void publish(SessionState s, std::string message) { ctx_.publish(s, std::move(message)); }

  // Without a LOS this is never true, so windows keep being generated until a stop or the firmware
  // ends the track.
  bool all_generated() const { return ctx_.plan.los && cursor_ > *ctx_.plan.los; }

  // The next window of points from the cursor: 120 s, or up to LOS.
  Result<std::vector<TrackSample>> generate() {
    if (all_generated()) {
      return std::vector<TrackSample>{};
    }
    // The cursor then moves one step past this window's end. With a 1 s step and the cursor at t0,
    // the window ends at t0+120 s and the next one starts at t0+121 s, so windows never overlap.
    UtcTime end = cursor_ + playback::horizon;
    if (ctx_.plan.los) {
      end = std::min(end, *ctx_.plan.los);
    }
    const Flip flip = ctx_.plan.flip ? Flip::on : Flip::off;
    if (!sgp4_) {
      auto made = Sgp4::create(ctx_.plan.elements);
      if (!made) {
        // The one-call form refuses with the message it always gives.
        auto refused = track_samples(ctx_.plan.station, ctx_.plan.elements, t0_, cursor_, end,
                                     step_s_, flip, flip_state_);
        cursor_ = end + std::chrono::seconds(step_s_);
        return refused;
      }
      sgp4_.emplace(std::move(*made));
    }
    auto samples = track_samples(observer_, *sgp4_, t0_, cursor_, end, step_s_, flip, flip_state_);
    cursor_ = end + std::chrono::seconds(step_s_);
    return samples;
  }

  // Offers the pending points in order; the ones taken leave the list.
  net::awaitable<Status> upload() {
    std::size_t taken = 0;
    // A NAK:FULL reply or a stop ends the round with that point still pending, to be offered first
    // on the next refill; any other ERR or NAK fails the session.
    for (; taken < pending_.size(); ++taken) {
      if (stopped()) {
        break;
      }
      const TrackSample& p = pending_[taken];
      auto reply = co_await ctx_.buffer.ts_point(p.az_tenths, p.el_tenths, p.t_ms);
      if (!reply) {
        co_return fail(reply.error());
      }
      if (reply->starts_with("NAK:FULL")) {
        break;
      }
      if (refused(*reply)) {
        co_return fail(fmt::format("track upload rejected at point {}: {}", taken, *reply));
      }
      // watch() uses the time of the last accepted point to tell a finished pass from a real
      // underrun.
      last_taken_ms_ = p.t_ms;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    co_return Status{};
  }

  // Resets the per-track state before generating, so a resync builds a fresh track from the new t0
  // with an empty flip history.
  net::awaitable<Status> prepare(UtcTime t0) {
    publish(SessionState::prepass, "uploading rise point");
    if (auto r = co_await ctx_.buffer.ts_new(); !r) {
      co_return fail(r.error());
    }
    t0_ = t0;
    cursor_ = t0;
    flip_state_ = {};
    last_taken_ms_.reset();
    auto chunk = generate();
    if (!chunk) {
      co_return fail(chunk.error());
    }
    if (chunk->empty()) {
      co_return fail("generated an empty track -- pass is over");
    }
    pending_ = std::move(*chunk);
    if (auto up = co_await upload(); !up || stopped()) {
      co_return up;
    }
    publish(SessionState::prepass, "prepositioning");
    auto prep = co_await ctx_.buffer.ts_prep();
    if (!prep) {
      co_return fail(prep.error());
    }
    if (refused(*prep)) {
      co_return fail(
          fmt::format("TSPREP rejected: {}", brantle::without_trailing_semicolons(*prep)));
    }
    // Polls every 500 ms. IDLE or ABORTED means prepositioning will not finish.
    for (;;) {
      if (stopped()) {
        co_return Status{};
      }
      auto status = co_await ctx_.buffer.ts_status();
      if (!status) {
        co_return fail(status.error());
      }
      if (status->state == "PREPOSITIONED") {
        co_return Status{};
      }
      if (status->state == "IDLE" || status->state == "ABORTED") {
        co_return fail(fmt::format("prepositioning failed: firmware state is {}", status->state));
      }
      co_await ctx_.clock.sleep_for(playback::prepositioning_poll, ctx_.stop);
    }
  }

  net::awaitable<Status> start() {
    // When starting after AOS, the track begins at the current time instead of at a rise already
    // gone by.
    UtcTime t0 = std::max(ctx_.clock.now(), ctx_.plan.aos);
    if (auto prepared = co_await prepare(t0); !prepared || stopped()) {
      co_return prepared;
    }
    for (;;) {
      const UtcTime now = ctx_.clock.now();
      if (now < t0_) {
        publish(SessionState::prepass, "prepositioned, waiting for AOS");
        co_await sleep_until(ctx_.clock, t0_, ctx_.stop);
        if (stopped()) {
          co_return Status{};
        }
        break;
      }
      // Up to 5 s late, TSGO goes out as is. Later than that, the track is rebuilt from now, at
      // most twice, after which playback starts behind. For example, prepositioning that finishes
      // 8 s after t0 triggers a resync from that moment.
      if (now - t0_ <= playback::lateness_tolerance) {
        break;
      }
      if (resyncs_ < playback::max_resyncs) {
        ++resyncs_;
        publish(SessionState::prepass,
                fmt::format("prepositioning finished late -- resyncing track to current time "
                            "(attempt {}/{})",
                            resyncs_, playback::max_resyncs));
        if (auto prepared = co_await prepare(now); !prepared || stopped()) {
          co_return prepared;
        }
        continue;
      }
      publish(SessionState::prepass,
              "still behind after resyncing -- starting now, will catch up shortly");
      break;
    }
    publish(SessionState::aos, "starting playback");
    auto go = co_await ctx_.buffer.ts_go();
    if (!go) {
      co_return fail(go.error());
    }
    if (refused(*go)) {
      co_return fail(fmt::format("TSGO rejected: {}", brantle::without_trailing_semicolons(*go)));
    }
    publish(SessionState::tracking, "playing");
    // Without a stow position nothing is appended after the last point, so refill() counts the
    // stow as done.
    stow_done_ = !ctx_.plan.stow;
    co_return Status{};
  }

  net::awaitable<Status> refill() {
    if (!pending_.empty()) {
      co_return co_await upload();
    }
    if (!all_generated()) {
      // Keeps about 120 s queued: with the cursor at t0+121 s, the next window is generated once
      // now reaches t0+1 s.
      if (ctx_.clock.now() + playback::horizon >= cursor_) {
        auto chunk = generate();
        if (!chunk) {
          co_return fail(chunk.error());
        }
        pending_ = std::move(*chunk);
        co_return co_await upload();
      }
      co_return Status{};
    }
    if (!stow_done_ && ctx_.plan.stow) {
      // Time 0, after the last point: the firmware parks there once the
      // track has run out. A full buffer keeps it for the next round.
      auto reply = co_await ctx_.buffer.ts_point(tenths(reduce_360(ctx_.plan.stow->az_deg)),
                                                 tenths(ctx_.plan.stow->el_deg), 0);
      if (!reply) {
        co_return fail(reply.error());
      }
      // On a full buffer stow_done_ stays false and the stow point is offered again next round;
      // any other reply marks it sent.
      if (reply->starts_with("NAK:FULL")) {
        co_return Status{};
      }
    }
    stow_done_ = true;
    co_return Status{};
  }

  net::awaitable<Status> watch() {
    for (;;) {
      if (auto filled = co_await refill(); !filled || stopped()) {
        co_return filled;
      }
      auto status = co_await ctx_.buffer.ts_status();
      if (!status) {
        co_return fail(status.error());
      }
      const std::string& state = status->state;
      // DONE ends with success and ABORTED fails. UNDERRUN counts as the end only once every point
      // is uploaded and the firmware clock has passed the last one.
      if (state == "DONE") {
        publish(SessionState::los, "pass complete");
        co_return Status{};
      }
      if (state == "ABORTED") {
        co_return fail("track aborted");
      }
      if (state == "UNDERRUN") {
        // Without a stow point nothing marks the end of the track: a
        // firmware that has played the last point of a finished pass
        // reports an underrun for good.
        if (pending_.empty() && all_generated() && stow_done_ && last_taken_ms_ &&
            status->now_ms > *last_taken_ms_) {
          publish(SessionState::los, "pass complete");
          co_return Status{};
        }
        publish(SessionState::tracking, "buffer underrun -- resuming");
      } else if (state == "STOWING") {
        publish(SessionState::tracking, "LOS -- stowing");
      } else {
        publish(SessionState::tracking,
                fmt::format("{} buffered, next in {}ms", status->buffered, status->ms_to_next()));
      }
      co_await ctx_.clock.sleep_for(playback::playback_poll, ctx_.stop);
      if (stopped()) {
        co_return Status{};
      }
    }
  }

  PlaybackContext ctx_;
  // One observer and one propagator for the whole pass, however many
  // windows it is sampled in.
  Observer observer_;
  std::optional<Sgp4> sgp4_;
  std::int64_t step_s_;
  UtcTime t0_{};
  UtcTime cursor_{};
  FlipState flip_state_;
  std::vector<TrackSample> pending_;
  std::optional<std::int32_t> last_taken_ms_;
  bool stow_done_ = false;
  int resyncs_ = 0;
};

}  // namespace

// The Playback object lives in this coroutine's frame, so its state lasts exactly as long as the
// awaited run.
net::awaitable<Status> play_buffered_track(PlaybackContext ctx) {
  Playback playback(std::move(ctx));
  co_return co_await playback.run();
}

}  // namespace tarnwick
