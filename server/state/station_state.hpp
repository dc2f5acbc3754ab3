#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/async_slot.hpp"
#include "common/json_record.hpp"
#include "positioner/axis.hpp"
#include "positioner/positioner.hpp"
#include "radio/radio.hpp"
#include "state/event_channel.hpp"

namespace tarnwick {

class TrackSession;
class BodyTrack;

// The operator's active target, picked in the interface.
struct MissionStatus {
  std::string mission = "none selected";
  std::string mode = "none selected";
  std::optional<std::string> aos_time;
  std::optional<std::string> los_time;
  std::optional<std::uint64_t> norad_id;
  std::optional<double> max_elevation_deg;

  bool operator==(const MissionStatus&) const = default;
};
json::Json to_json(const MissionStatus& m);

// The operator's offsets, applied by the interface's own Doppler loop.
struct RadioOffset {
  std::int64_t passband_offset_hz = 0;
  std::int64_t tx_trim_hz = 0;

  bool operator==(const RadioOffset&) const = default;
};
json::Json to_json(const RadioOffset& r);

enum class DriveState { enabled, standby, disabled };
std::string_view to_text(DriveState s);

// A value behind a short blocking lock: copied out or replaced, never held
// across a wait.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The one shared state of the server, for the life of the process. It holds
// only what is not kept in files; nothing in it is saved.
class StationState {
 public:
  StationState();

  // Axis flags: which positioner axes the operator has enabled.
  bool axis_enabled(Axis axis) const { return axis_flags_[index(axis)].load(); }
  void set_axis_enabled(Axis axis, bool on) { axis_flags_[index(axis)].store(on); }

  Guarded<DriveState>& drive_state() { return drive_state_; }
  Guarded<MissionStatus>& mission_status() { return mission_status_; }
  Guarded<RadioOffset>& radio_offset() { return radio_offset_; }
  Guarded<std::optional<double>>& last_ctcss_tone() { return last_ctcss_tone_; }

  // Device and session slots, each behind a lock that may be held across
  // device input and output. No command holds two of them at once.
  AsyncSlot<std::optional<Positioner>>& positioner_slot() { return positioner_slot_; }
  AsyncSlot<std::optional<Radio>>& radio_slot() { return radio_slot_; }
  AsyncSlot<std::shared_ptr<TrackSession>>& track_session_slot() { return track_session_slot_; }
  AsyncSlot<std::shared_ptr<BodyTrack>>& body_track_slot() { return body_track_slot_; }

  bool remote_view_allowed() const { return remote_view_allowed_.load(); }
  void set_remote_view_allowed(bool on) { remote_view_allowed_.store(on); }
  bool remote_command_allowed() const { return remote_command_allowed_.load(); }
  void set_remote_command_allowed(bool on) { remote_command_allowed_.store(on); }

  // Publishes one of the records of state/events.hpp. Publishing to no
  // subscriber is not an error; the event is dropped.
  template <class E>
  requires requires(const E& e) {
    { E::name } -> std::convertible_to<std::string_view>;
    { event_payload(e) } -> std::same_as<json::Json>;
  }
  void publish(const E& event) { events_->publish(E::name, event_payload(event)); }
  std::shared_ptr<EventSubscription> subscribe(boost::asio::any_io_executor executor) {
    return events_->subscribe(executor);
  }

 private:
  static std::size_t index(Axis a) { return static_cast<std::size_t>(a); }

  std::atomic<bool> axis_flags_[2] = {false, false};
  Guarded<DriveState> drive_state_{DriveState::standby};
  std::shared_ptr<EventChannel> events_;
  Guarded<MissionStatus> mission_status_;
  AsyncSlot<std::optional<Positioner>> positioner_slot_;
  AsyncSlot<std::optional<Radio>> radio_slot_;
  Guarded<std::optional<double>> last_ctcss_tone_;
  AsyncSlot<std::shared_ptr<TrackSession>> track_session_slot_;
  AsyncSlot<std::shared_ptr<BodyTrack>> body_track_slot_;
  Guarded<RadioOffset> radio_offset_;
  std::atomic<bool> remote_view_allowed_{false};
  std::atomic<bool> remote_command_allowed_{false};
};

}  // namespace tarnwick
