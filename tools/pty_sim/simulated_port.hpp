#pragma once

// The device end of a simulated serial port: a fresh pseudo-terminal in raw
// mode whose slave side is reached through a stable symlink. One thread reads
// what the station writes and hands it to the simulator; the simulator writes
// its answers back from any thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::sim {

// What a simulated device does wrong on purpose: nothing, answer nothing
// (switched off), or answer noise.
enum class Fault { none, silent, garbage };

class SimulatedPort {
 public:
  using Receiver = std::function<void(std::string_view bytes)>;

  // `link_path` empty: a symlink in a fresh temporary directory, removed with it.
  // Throws std::system_error when the pseudo-terminal cannot be made.
  explicit SimulatedPort(std::string link_path, std::string_view default_name);
  ~SimulatedPort();
  SimulatedPort(const SimulatedPort&) = delete;
  SimulatedPort& operator=(const SimulatedPort&) = delete;

  const std::string& link_path() const { return link_path_; }
  const std::string& device_path() const { return device_path_; }

  // Starts the reading thread; `receive` runs on it.
  void start(Receiver receive);
  // False once unplugged or when the pseudo-terminal refuses the bytes.
  bool write(std::string_view bytes);
  // The cable is pulled: the station's next read sees end of stream and the
  // link disappears. Idempotent.
  void unplug();
  bool unplugged() const { return unplugged_; }

 private:
  void open(std::string_view default_name);
  void run();
  void stop_thread();
  void remove_link();

  std::string link_path_;
  std::string temp_dir_;
  std::string device_path_;
  int master_ = -1;
  int slave_ = -1;  // held open so the master never sees a hang-up between station opens
  int wake_[2] = {-1, -1};
  std::thread thread_;
  Receiver receive_;
  std::mutex write_mutex_;
  std::mutex lifecycle_mutex_;
  std::atomic<bool> unplugged_{false};
};

}  // namespace tarnwick::sim
