#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/json_record.hpp"

namespace tarnwick {

// An event's wire text, {"event":name,"payload":payload}, made once when it
// is published and shared by every receiver.
struct Event {
  std::shared_ptr<const std::string> text;
};

std::string event_text(std::string_view name, const json::Json& payload);

class EventChannel;

// One receiver of the event channel. Receives every event published after
// it was created, in order; when it falls more than the channel's capacity
// behind, the oldest events are skipped silently.
class EventSubscription {
 public:
  EventSubscription(std::shared_ptr<EventChannel> channel, boost::asio::any_io_executor executor,
                    std::uint64_t next);
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // Waits for the next event. Must be awaited on `executor` (the session's
  // strand); answers nothing once close() was called.
  boost::asio::awaitable<std::optional<Event>> receive();

  // Ends a pending or later receive(). Call on the executor.
  void close();

 private:
  friend class EventChannel;
  void wake();

  std::shared_ptr<EventChannel> channel_;
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  std::uint64_t next_;
  bool closed_ = false;
};

// A broadcast channel that keeps the last `capacity` events for its
// receivers. Publishing never waits and succeeds with no receiver at all.
class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  static constexpr std::size_t default_capacity = 256;

  explicit EventChannel(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  void publish(std::string_view name, const json::Json& payload);
  std::shared_ptr<EventSubscription> subscribe(boost::asio::any_io_executor executor);

 private:
  friend class EventSubscription;
  std::optional<Event> take(std::uint64_t& next);
  void forget(EventSubscription* subscription);

  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Event> events_;  // the last `capacity_` events
  std::uint64_t end_ = 0;     // sequence number of the next event to publish
  std::vector<std::weak_ptr<EventSubscription>> receivers_;
};

}  // namespace tarnwick
