/*
 * Tracks live sessions in a mutex-guarded map under increasing ids; close_all sets the closing
 * flag and runs every closer, and wait_until_empty waits until remove empties the map.
 */
#include "ws/ws_sessions.hpp"

#include <vector>

namespace tarnwick {

std::uint64_t WsSessions::add(Closer close) {
  std::unique_lock lock(mutex_);
  const auto id = next_id_++;
  open_.emplace(id, close);
  if (closing_) {
    lock.unlock();
    // The id is already in open_ here, so a session closed at once still leaves through remove and
    // can wake wait_until_empty.
    close();
  }
  return id;
}

void WsSessions::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
  if (open_.empty()) {
    emptied_.notify_all();
  }
}

void WsSessions::close_all() {
  std::vector<Closer> closers;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [id, close] : open_) {
      closers.push_back(close);
    }
  }
  // Outside the lock: a closer may finish its session, which removes it.
  for (auto& close : closers) {
    close();
  }
}

bool WsSessions::wait_until_empty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, timeout, [&] { return open_.empty(); });
}

}  // namespace tarnwick
