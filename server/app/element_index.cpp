#include "app/element_index.hpp"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <boost/asio/thread_pool.hpp>

#include "app/tasks.hpp"
#include "orbits/tle_cache.hpp"

namespace tarnwick {

namespace net = boost::asio;

namespace {

struct FileKey {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const FileKey&) const = default;
};

FileKey file_key() {
  struct stat st {};
  if (::stat(tle_cache_path().c_str(), &st) != 0) {
    return FileKey{};
  }
  return FileKey{true,
                 st.st_dev,
                 st.st_ino,
                 st.st_size,
                 st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                 st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

struct Snapshot {
  FileKey key;
  // Null when the file is missing or not a valid cache.
  std::shared_ptr<const TleCache> cache;
  std::unordered_map<std::uint64_t, std::size_t> first;
};

std::shared_ptr<const Snapshot> build(const FileKey& key) {
  auto snap = std::make_shared<Snapshot>();
  snap->key = key;
  if (auto cache = load_tle_cache()) {
    snap->cache = std::make_shared<const TleCache>(std::move(*cache));
    const auto& sets = snap->cache->elements;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      snap->first.emplace(sets[i].norad_cat_id, i);
    }
  }
  return snap;
}

std::atomic<std::shared_ptr<const Snapshot>> current;

net::thread_pool& loader() {
  static net::thread_pool pool(1);
  return pool;
}

// Callers that queued behind one reload of the same file reuse it.
std::shared_ptr<const Snapshot> reload(const FileKey& key) {
  auto latest = current.load();
  if (latest && latest->key == key) {
    return latest;
  }
  auto fresh = build(key);
  current.store(fresh);
  return fresh;
}

ElementLookup answer(const Snapshot& snap, std::uint64_t norad_id) {
  ElementLookup out;
  out.cache_present = snap.cache != nullptr;
  if (snap.cache) {
    auto it = snap.first.find(norad_id);
    if (it != snap.first.end()) {
      out.elements = snap.cache->elements[it->second];
    }
  }
  return out;
}

}  // namespace

net::awaitable<ElementLookup> lookup_cached_elements(std::uint64_t norad_id) {
  // The key is taken before the file is read: a change during the read
  // shows as a new key on the next call.
  const FileKey key = file_key();
  if (!key.exists) {
    co_return ElementLookup{};
  }
  auto snap = current.load();
  if (!snap || snap->key != key) {
    snap = co_await run_on_pool(&loader(), [key] { return reload(key); });
  }
  co_return answer(*snap, norad_id);
}

}  // namespace tarnwick
