/*
 * A bounded broadcast queue of event texts, numbered by sequence. publish appends under mutex_,
 * drops the oldest entry beyond capacity_, and posts a wake-up to each live subscription's
 * executor. Each subscription keeps its own cursor next_, pulls through take, and sleeps on a
 * timer between events. Subscriptions hold the channel by shared_ptr, while the channel holds them
 * weakly and drops them in forget.
 */
#include "state/event_channel.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick {

namespace net = boost::asio;

EventSubscription::EventSubscription(std::shared_ptr<EventChannel> channel,
                                     net::any_io_executor executor, std::uint64_t next)
    : channel_(std::move(channel)), executor_(executor), timer_(executor), next_(next) {
  // The timer never fires by itself; only cancel() ends a wait.
  timer_.expires_at(net::steady_timer::time_point::max());
}

EventSubscription::~EventSubscription() {
  channel_->forget(this);
}

net::awaitable<std::optional<Event>> EventSubscription::receive() {
  for (;;) {
    if (closed_) {
      co_return std::nullopt;
    }
    if (auto event = channel_->take(next_)) {
      co_return event;
    }
    // Nothing pending: sleep until a publisher wakes us. Publishers post the
    // wake-up to this executor, so it cannot slip in between the check above
    // and the start of the wait.
    boost::system::error_code ec;
    timer_.expires_at(net::steady_timer::time_point::max());
    // The error is ignored: the cancel from wake() or close() is the normal way out, and the loop
    // checks again.
    co_await timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

void EventSubscription::close() {
  // The flag is set before the cancel, so the woken receive() returns nullopt.
  closed_ = true;
  timer_.cancel();
}

void EventSubscription::wake() {
  timer_.cancel();
}

std::string event_text(std::string_view name, const json::Json& payload) {
  return json::to_wire(json::Json{{"event", name}, {"payload", payload}});
}

void EventChannel::publish(std::string_view name, const json::Json& payload) {
  Event event{std::make_shared<const std::string>(event_text(name, payload))};
  std::vector<std::shared_ptr<EventSubscription>> to_wake;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // end_ counts every event ever published. After 300 publishes with capacity 256, it is 300 and
    // events_ holds sequences 44 to 299.
    ++end_;
    if (events_.size() > capacity_) {
      events_.pop_front();
    }
    for (auto& weak : receivers_) {
      // Expired subscriptions are skipped here; forget removes them.
      if (auto r = weak.lock()) {
        to_wake.push_back(std::move(r));
      }
    }
  }
  for (auto& r : to_wake) {
    // Runs after the lock is released. The capture keeps the subscription alive until wake() runs
    // on the subscription's own executor.
    net::post(r->executor_, [r] { r->wake(); });
  }
}

std::shared_ptr<EventSubscription> EventChannel::subscribe(net::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  // Starts at end_, so a new subscription sees only events published after it.
  auto sub = std::make_shared<EventSubscription>(shared_from_this(), executor, end_);
  receivers_.push_back(sub);
  return sub;
}

std::optional<Event> EventChannel::take(std::uint64_t& next) {
  std::lock_guard lock(mutex_);
  // With end_ 300 and 256 held, oldest is 44. A cursor of 10 jumps to 44 and reads events_[0].
  const std::uint64_t oldest = end_ - events_.size();
  if (next < oldest) {
    next = oldest;  // fell behind: the lost events are skipped silently
  }
  if (next >= end_) {
    return std::nullopt;
  }
  return events_[next++ - oldest];
}

void EventChannel::forget(EventSubscription* subscription) {
  std::lock_guard lock(mutex_);
  std::erase_if(receivers_, [subscription](const std::weak_ptr<EventSubscription>& w) {
    auto r = w.lock();
    // Called from the destructor, when lock() on that subscription already returns null, so the !r
    // test is what removes it.
    return !r || r.get() == subscription;
  });
}

}  // namespace tarnwick
