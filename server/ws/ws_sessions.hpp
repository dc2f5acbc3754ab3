#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tarnwick {

// The open WebSocket sessions, so that a clean end of the process can close
// each of them with "going away" and wait for them to end. Used from any
// thread.
class WsSessions {
 public:
  using Closer = std::function<void()>;

  // Registers a session by the function that starts its close; a session
  // that registers once closing has begun is closed at once.
  std::uint64_t add(Closer close);
  void remove(std::uint64_t id);

  // Starts the close of every session, now and from now on.
  void close_all();
  // Answers whether every session ended within `timeout`.
  bool wait_until_empty(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::map<std::uint64_t, Closer> open_;
  std::uint64_t next_id_ = 1;
  bool closing_ = false;
};

}  // namespace tarnwick
