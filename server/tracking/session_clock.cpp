#include "tracking/session_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick {

namespace net = boost::asio;

namespace {

class SystemClock final : public SessionClock {
 public:
  UtcTime now() const override { return utc_now(); }

  net::awaitable<void> sleep_for(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    if (d <= std::chrono::nanoseconds::zero() || stop.stop_requested()) {
      co_return;
    }
    auto ex = co_await net::this_coro::executor;
    auto timer = std::make_shared<net::steady_timer>(ex);
    timer->expires_after(d);
    // The timer is touched only on the caller's strand; the stop request
    // comes from another thread and is posted there.
    std::stop_callback on_stop(stop, [ex, timer] { net::post(ex, [timer] { timer->cancel(); }); });
    co_await timer->async_wait(net::as_tuple(net::use_awaitable));
  }
};

}  // namespace

std::shared_ptr<SessionClock> system_session_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

net::awaitable<void> sleep_until(SessionClock& clock, UtcTime t, const std::stop_token& stop) {
  using namespace std::chrono_literals;
  for (;;) {
    if (stop.stop_requested()) {
      co_return;
    }
    const auto now = clock.now();
    if (t <= now) {
      co_return;
    }
    // The difference of two representable instants can overflow; a second
    // is all that is slept at once anyway.
    co_await clock.sleep_for(std::min<std::chrono::nanoseconds>(saturating_between(now, t), 1s),
                             stop);
  }
}

}  // namespace tarnwick
